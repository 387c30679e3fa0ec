// Every local-storage key of the page. Nothing else is kept in the browser.
export const THEME_KEY = "zorvelin.theme";
export const AUTH_TOKEN_KEY = "zorvelin.auth.token";
export const ANNOUNCEMENTS_READ_KEY = "zorvelin.announcements.read.v1";
export const PRESETS_KEY = "zorvelin.audio-engine.presets.v1";
export const ENGINE_SETTINGS_KEY = "zorvelin.audio-engine.settings.v1";
export const EQ_PROFILES_KEY = "zorvelin.audio-engine.profiles.v1";
export const APO_GUIDE_DISMISSED_KEY = "zorvelin.apo-guide.dismissed";
