// The user's own presets in local storage.
import { readEngineSettings } from "../eq/engine_settings";
import { readItem, writeItem } from "../page/local_store";
import { PRESETS_KEY } from "../page/storage_keys";
import type { UserPreset } from "./user_preset";

function readStoredPreset(entry: unknown): UserPreset | null {
  if (typeof entry !== "object" || entry === null || Array.isArray(entry)) return null;
  const { id, name, description, settings } = entry as Record<string, unknown>;
  if (typeof id !== "string" || typeof name !== "string") return null;
  const read = readEngineSettings(settings);
  if (!read) return null;
  return { id, name, description: typeof description === "string" ? description : "", settings: { ...read } };
}

export function loadUserPresets(): UserPreset[] {
  const text = readItem(PRESETS_KEY);
  if (text === null) return [];
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(stored)) return [];
  return stored.map(readStoredPreset).filter((p): p is UserPreset => p !== null);
}

export function storeUserPresets(presets: readonly UserPreset[]): void {
  writeItem(
    PRESETS_KEY,
    JSON.stringify(presets.map(({ id, name, description, settings }) => ({ id, name, description, settings }))),
  );
}
