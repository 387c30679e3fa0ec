// Writes web/src/engine/settings_rows.ts from the engine's settings table,
// src/records/engine_settings.inc, so that the page's settings type and its knobs'
// ranges are read from the rows the native side is built from. Run after a change to
// the table: `node scripts/settings_rows.mjs` in web/; with --check it only says
// whether the written file is current (the page's build runs it so).
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const HERE = dirname(fileURLToPath(import.meta.url));
export const TABLE = join(HERE, "../../src/records/engine_settings.inc");
export const ROWS_FILE = join(HERE, "../src/engine/settings_rows.ts");

const KINDS = {
  LIST: { kind: "list", engine: false, columns: 2 },
  FLAG: { kind: "flag", engine: false, columns: 4 },
  NUMBER: { kind: "number", engine: false, columns: 4 },
  ENGINE_FLAG: { kind: "flag", engine: true, columns: 4 },
  ENGINE_NUMBER: { kind: "number", engine: true, columns: 6 },
};

function readValue(text, kind) {
  if (kind === "flag") {
    if (text !== "true" && text !== "false") throw new Error(`not a flag: ${text}`);
    return text === "true";
  }
  const value = Number(text);
  if (text === "" || !Number.isFinite(value)) throw new Error(`not a number: ${text}`);
  return value;
}

// The rows of the table's text, in its order; a row that does not read throws.
export function readSettingsTable(source) {
  const code = source.replace(/\/\/[^\n]*/g, "").replace(/^\s*#[^\n]*/gm, "");
  return [...code.matchAll(/ZV_SETTING_(\w+)\(([^)]*)\)/g)].map((match) => {
    const shape = KINDS[match[1]];
    const cells = match[2].split(",").map((cell) => cell.trim());
    if (!shape || cells.length !== shape.columns) throw new Error(`unreadable settings row: ${match[0]}`);
    const [key, required] = cells;
    const row = { key, kind: shape.kind, engine: shape.engine, required: readValue(required, "flag") === true };
    if (shape.kind !== "list") {
      row.absent = readValue(cells[2], shape.kind);
      row.fallback = readValue(cells[3], shape.kind);
    }
    if (shape.columns === 6) row.range = [readValue(cells[4], "number"), readValue(cells[5], "number")];
    return row;
  });
}

const cell = (value) => (Array.isArray(value) ? `[${value.join(", ")}]` : typeof value === "string" ? JSON.stringify(value) : String(value));

export function rowsModule(source) {
  const rows = readSettingsTable(source).map(
    (row) => `  { ${Object.entries(row).map(([name, value]) => `${name}: ${cell(value)}`).join(", ")} },`,
  );
  return [
    "// Made by web/scripts/settings_rows.mjs from src/records/engine_settings.inc: do not",
    "// edit. After a change to the table run `node scripts/settings_rows.mjs` in web/.",
    "export const SETTING_ROWS = [",
    ...rows,
    "] as const;",
    "",
  ].join("\n");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const wanted = rowsModule(readFileSync(TABLE, "utf8"));
  if (process.argv.includes("--check")) {
    let written = "";
    try {
      written = readFileSync(ROWS_FILE, "utf8");
    } catch {
      // Missing counts as out of date.
    }
    if (written !== wanted) {
      console.error("src/engine/settings_rows.ts is not the settings table's: run `node scripts/settings_rows.mjs` in web/");
      process.exit(1);
    }
  } else {
    writeFileSync(ROWS_FILE, wanted);
  }
}
