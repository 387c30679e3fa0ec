// The page's own events; they travel on the window object only.
import type { AuthUser } from "../account/auth_types";

export const OPEN_ANNOUNCEMENTS_EVENT = "zorvelin-open-announcements";
export const ANNOUNCEMENT_UNREAD_EVENT = "zorvelin-announcement-unread";
export const AUTH_CHANGED_EVENT = "zorvelin-auth-changed";

export function dispatchOpenAnnouncements(): void {
  window.dispatchEvent(new CustomEvent(OPEN_ANNOUNCEMENTS_EVENT));
}

export function dispatchUnreadCount(count: number): void {
  window.dispatchEvent(new CustomEvent(ANNOUNCEMENT_UNREAD_EVENT, { detail: count }));
}

export function dispatchAuthChanged(user: AuthUser | null): void {
  window.dispatchEvent(new CustomEvent(AUTH_CHANGED_EVENT, { detail: user }));
}
