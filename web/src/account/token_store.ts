// The sign-in token's one home. The web view's local storage lives in the user's own
// web-view data folder; no other key, log or message ever holds the token.
import { readItem, removeItem, writeStrict } from "../page/local_store";
import { AUTH_TOKEN_KEY } from "../page/storage_keys";

export function readStoredToken(): string {
  return readItem(AUTH_TOKEN_KEY) ?? "";
}

// Throws when the token cannot be kept: a sign-in that cannot be kept fails.
export function storeToken(token: string): void {
  writeStrict(AUTH_TOKEN_KEY, token);
}

export function removeStoredToken(): void {
  removeItem(AUTH_TOKEN_KEY);
}

// An answer about a token is stale once the page has signed out or in since it was
// asked: applying it would bring a signed-out user back, or drop the new sign-in.
export function isStoredToken(token: string): boolean {
  return readStoredToken() === token;
}
