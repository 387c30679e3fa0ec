export interface UpdateInfo {
  currentVersion: string;
  latestVersion: string | null;
  available: boolean;
  message: string;
  url: string | null;
}

export interface RequiredUpdate {
  currentVersion: string;
  latestVersion: string;
  message: string;
  url: string;
}

// The maker's home page: exactly the site origin that the native side allows.
export const SITE_HOME_URL = "https://zorvelin.com";

const text = (value: unknown) => (typeof value === "string" ? value : "");

// Only an answer with a version and an address to get it from demands the update.
export function requiredUpdateOf(answer: unknown): RequiredUpdate | null {
  if (typeof answer !== "object" || answer === null) return null;
  const info = answer as Record<string, unknown>;
  if (info.available !== true || text(info.latestVersion) === "" || text(info.url) === "") return null;
  return {
    currentVersion: text(info.currentVersion),
    latestVersion: text(info.latestVersion),
    message: text(info.message),
    url: text(info.url),
  };
}
