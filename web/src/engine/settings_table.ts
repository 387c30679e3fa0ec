// The engine's settings table as the native side is built from it: the rows of
// src/records/engine_settings.inc, written out as data by scripts/settings_rows.mjs, so
// the page's settings type, its knobs' ranges and its defaults are those the engine
// clamps to and falls back on.
import { SETTING_ROWS } from "./settings_rows";

export type SettingRow = {
  key: string;
  kind: "list" | "flag" | "number";
  // Carried into the engine (a flag it reads, or a number it clamps to `range`).
  engine: boolean;
  required: boolean;
  // The value an absent key takes, and the one of the settings the engine falls back on.
  absent?: number | boolean;
  fallback?: number | boolean;
  range?: readonly [number, number];
};

export type TableRow = (typeof SETTING_ROWS)[number];

export const SETTINGS_TABLE: readonly SettingRow[] = SETTING_ROWS;

// The range and fallback of a number the engine clamps.
export function clampedNumber(key: string): { min: number; max: number; fallback: number } {
  const row = SETTINGS_TABLE.find((r) => r.key === key);
  if (!row?.range || typeof row.fallback !== "number") throw new Error(`no clamped engine number ${key}`);
  return { min: row.range[0], max: row.range[1], fallback: row.fallback };
}
