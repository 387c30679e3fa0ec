// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  ENGINE_ONLY_KEYS,
  FORCED_KEYS,
  freshEngineSettings,
  readEngineSettings,
} from "../../src/engine/engine_settings";
import {
  COMPRESSOR_ADVANCED_KNOBS,
  COMPRESSOR_KNOBS,
  GATE_ADVANCED_KNOBS,
  GATE_KNOBS,
  OUTPUT_GAIN_KNOB,
} from "../../src/engine/knob_specs";
import { SETTINGS_TABLE } from "../../src/engine/settings_table";
import { readSettingsTable, ROWS_FILE, rowsModule, TABLE } from "../../scripts/settings_rows.mjs";

const KNOBS = [
  ...COMPRESSOR_KNOBS,
  ...COMPRESSOR_ADVANCED_KNOBS,
  ...GATE_KNOBS,
  ...GATE_ADVANCED_KNOBS,
  OUTPUT_GAIN_KNOB,
];
const rowOf = (key: string) => SETTINGS_TABLE.find((row) => row.key === key);

describe("the engine's settings table", () => {
  it("is the native table file, read row by row with signs, fractions and flags, and written out as it reads now", () => {
    const source = readFileSync(TABLE, "utf8");
    expect(readFileSync(ROWS_FILE, "utf8"), "run `node scripts/settings_rows.mjs` in web/").toBe(rowsModule(source));
    // Every row the file holds is read: one per macro use outside the comments and the
    // preprocessor lines.
    const uses =
      source
        .replace(/\/\/[^\n]*/g, "")
        .replace(/^#[^\n]*/gm, "")
        .match(/ZV_SETTING_\w+\(/g) ?? [];
    expect(SETTINGS_TABLE).toEqual(readSettingsTable(source));
    expect(SETTINGS_TABLE).toHaveLength(uses.length);
    expect(rowOf("eqGains")).toEqual({ key: "eqGains", kind: "list", engine: false, required: true });
    expect(rowOf("limiterCeilingDb")).toEqual({
      key: "limiterCeilingDb",
      kind: "number",
      engine: false,
      required: true,
      absent: 0,
      fallback: -1,
    });
    expect(rowOf("compressorEnabled")).toMatchObject({
      kind: "flag",
      engine: true,
      required: false,
      absent: false,
      fallback: true,
    });
    expect(rowOf("compressorAttackMs")).toMatchObject({ absent: 0, fallback: 0.255, range: [0.05, 200] });
    expect(rowOf("gateThresholdDb")).toMatchObject({ fallback: -7, range: [-80, 0] });
  });

  it.each([
    ["a missing column", "ZV_SETTING_FLAG(bypass, true, false)"],
    ["a word for a number", "ZV_SETTING_NUMBER(limiterCeilingDb, true, 0, low)"],
    ["a number for a flag", "ZV_SETTING_FLAG(bypass, 1, false, false)"],
    ["an unknown kind", "ZV_SETTING_TEXT(name, true)"],
  ])("refuses a row with %s", (_, row) => {
    expect(() => readSettingsTable(`// a comment (ZV_SETTING_LIST(x, true)) is skipped\n${row}\n`)).toThrow(
      /row|number|flag/,
    );
  });

  it("holds every key of the page's settings, of the same kind, and the page holds all but the engine's own three", () => {
    const fresh = freshEngineSettings();
    for (const [key, value] of Object.entries(fresh)) {
      const kind = Array.isArray(value) ? "list" : typeof value === "boolean" ? "flag" : "number";
      expect(rowOf(key)?.kind, key).toBe(kind);
    }
    const held = SETTINGS_TABLE.map((row) => row.key).filter(
      (key) => !(ENGINE_ONLY_KEYS as readonly string[]).includes(key),
    );
    expect(Object.keys(fresh).sort()).toEqual(held.sort());
    expect(held).toHaveLength(23);
  });

  it("gives the forced keys the values every path pins them to", () => {
    expect(FORCED_KEYS).toEqual({ preampDb: 0, bypass: false, limiterEnabled: true, limiterCeilingDb: -1 });
  });
});

describe("the page's knobs", () => {
  it("are the numbers the engine clamps, each once, with the engine's range and fallback", () => {
    const keys = KNOBS.map((knob) => knob.key);
    expect(new Set(keys).size).toBe(keys.length);
    // Every clamped number the page holds has a knob, but the preamp, which the page pins.
    const clamped = Object.keys(freshEngineSettings()).filter((key) => rowOf(key)?.range && key !== "preampDb");
    expect([...keys].sort()).toEqual(clamped.sort());
    for (const knob of KNOBS) {
      const row = rowOf(knob.key);
      expect([knob.min, knob.max, knob.defaultValue], knob.key).toEqual([
        row?.range?.[0],
        row?.range?.[1],
        row?.fallback,
      ]);
    }
  });

  it("start fresh settings at their defaults and hold stored values to their ends", () => {
    const fresh = freshEngineSettings();
    const below: Record<string, unknown> = { ...fresh };
    const above: Record<string, unknown> = { ...fresh };
    for (const knob of KNOBS) {
      expect(fresh[knob.key], knob.key).toBe(knob.defaultValue);
      below[knob.key] = knob.min - 1000;
      above[knob.key] = knob.max + 1000;
    }
    const low = readEngineSettings(below);
    const high = readEngineSettings(above);
    for (const knob of KNOBS) {
      expect(low?.[knob.key], knob.key).toBe(knob.min);
      expect(high?.[knob.key], knob.key).toBe(knob.max);
    }
  });
});
