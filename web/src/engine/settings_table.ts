// The engine's settings table as the native side is built from it: the rows of
// src/records/engine_settings.inc, taken into the bundle at build time and read here as
// data, so the knobs' ranges and defaults are those the engine clamps to and falls back on.
import tableSource from "../../../src/records/engine_settings.inc?raw";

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

const KINDS: Record<string, { kind: SettingRow["kind"]; engine: boolean; columns: number }> = {
  LIST: { kind: "list", engine: false, columns: 2 },
  FLAG: { kind: "flag", engine: false, columns: 4 },
  NUMBER: { kind: "number", engine: false, columns: 4 },
  ENGINE_FLAG: { kind: "flag", engine: true, columns: 4 },
  ENGINE_NUMBER: { kind: "number", engine: true, columns: 6 },
};

function readValue(text: string, kind: SettingRow["kind"]): number | boolean {
  if (kind === "flag") {
    if (text !== "true" && text !== "false") throw new Error(`not a flag: ${text}`);
    return text === "true";
  }
  const value = Number(text);
  if (text === "" || !Number.isFinite(value)) throw new Error(`not a number: ${text}`);
  return value;
}

// The rows of the table's text, in its order; a row that does not read throws.
export function readSettingsTable(source: string): SettingRow[] {
  const code = source.replace(/\/\/[^\n]*/g, "").replace(/^\s*#[^\n]*/gm, "");
  return [...code.matchAll(/ZV_SETTING_(\w+)\(([^)]*)\)/g)].map((match) => {
    const shape = KINDS[match[1]];
    const cells = match[2].split(",").map((cell) => cell.trim());
    if (!shape || cells.length !== shape.columns) throw new Error(`unreadable settings row: ${match[0]}`);
    const [key, required] = cells;
    const row: SettingRow = { key, kind: shape.kind, engine: shape.engine, required: readValue(required, "flag") === true };
    if (shape.kind !== "list") {
      row.absent = readValue(cells[2], shape.kind);
      row.fallback = readValue(cells[3], shape.kind);
    }
    if (shape.columns === 6) row.range = [readValue(cells[4], "number") as number, readValue(cells[5], "number") as number];
    return row;
  });
}

export const SETTINGS_TABLE: readonly SettingRow[] = readSettingsTable(tableSource);

// The range and fallback of a number the engine clamps.
export function clampedNumber(key: string): { min: number; max: number; fallback: number } {
  const row = SETTINGS_TABLE.find((r) => r.key === key);
  if (!row?.range || typeof row.fallback !== "number") throw new Error(`no clamped engine number ${key}`);
  return { min: row.range[0], max: row.range[1], fallback: row.fallback };
}
