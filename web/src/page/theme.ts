import { readItem, writeItem } from "./local_store";
import { THEME_KEY } from "./storage_keys";

export type ThemeMode = "dark" | "light";

export function readStoredTheme(): ThemeMode {
  return readItem(THEME_KEY) === "light" ? "light" : "dark";
}

export function applyTheme(theme: ThemeMode): void {
  document.documentElement.setAttribute("data-theme", theme);
  writeItem(THEME_KEY, theme);
}
