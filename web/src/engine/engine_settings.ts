// The settings object the engine panel holds: one AudioEngineSettings in its JSON
// form with 23 keys, checked on every way in (storage, presets, the cloud).
import { BANDS_10, DEFAULT_EQ_CURVE, ISO_31_BANDS, MAX_EQ_POINTS, MIN_EQ_POINTS } from "./eq_bands";
import { resampleGains } from "./resample";
import { clampedNumber, SETTINGS_TABLE, type TableRow } from "./settings_table";

// The record's keys the page never holds: the engine uses its own defaults for them.
export const ENGINE_ONLY_KEYS = ["compressorSidechainHz", "compressorDetectorMix", "compressorAutoGain"] as const;

type PageRow = Exclude<TableRow, { key: (typeof ENGINE_ONLY_KEYS)[number] }>;
type ValueOf<Kind extends TableRow["kind"]> = Kind extends "list" ? number[] : Kind extends "flag" ? boolean : number;

// One key a row of the table, but those above, each of its row's kind.
export type EngineSettings = { [Row in PageRow as Row["key"]]: ValueOf<Row["kind"]> };

export type NumberKey = {
  [K in keyof EngineSettings]: EngineSettings[K] extends number ? K : never;
}[keyof EngineSettings];

// The forced keys: the table's required numbers and flags. No control of the page
// changes them, and every path that makes settings sets them to the engine's fallback.
type ForcedRow = Extract<PageRow, { required: true; kind: "flag" | "number" }>;
export const FORCED_KEYS = Object.fromEntries(
  SETTINGS_TABLE.filter((row) => row.required && row.kind !== "list").map((row) => [row.key, row.fallback]),
) as { readonly [Row in ForcedRow as Row["key"]]: Row["fallback"] };

// The engine's fallback value of each number.
function fallbacks<K extends NumberKey>(keys: readonly K[]): Record<K, number> {
  return Object.fromEntries(keys.map((key) => [key, clampedNumber(key).fallback])) as Record<K, number>;
}

export const COMPRESSOR_DEFAULTS = fallbacks([
  "compressorThresholdDb",
  "compressorRatio",
  "compressorKneeDb",
  "compressorAttackMs",
  "compressorReleaseMs",
  "compressorMix",
  "compressorWetGainDb",
] as const);

export const GATE_DEFAULTS = fallbacks([
  "gateThresholdDb",
  "gateRangeDb",
  "gateAttackMs",
  "gateHoldMs",
  "gateReleaseMs",
] as const);

export const processingDefaults = {
  eqEnabled: false,
  outputGainEnabled: false,
  compressorEnabled: false,
  ...COMPRESSOR_DEFAULTS,
  gateEnabled: false,
  ...GATE_DEFAULTS,
  outputGainDb: clampedNumber("outputGainDb").fallback,
} as const;

type RangedKey = Exclude<NumberKey, "preampDb" | "limiterCeilingDb">;

// The knobs' ranges, those the engine clamps to: stored values are held to them.
export const NUMBER_RANGES = Object.fromEntries(
  ([...Object.keys(COMPRESSOR_DEFAULTS), ...Object.keys(GATE_DEFAULTS), "outputGainDb"] as RangedKey[]).map((key) => {
    const { min, max } = clampedNumber(key);
    return [key, [min, max] as const];
  }),
) as Record<RangedKey, readonly [number, number]>;

export function freshEngineSettings(): EngineSettings {
  return {
    eqGains: [...DEFAULT_EQ_CURVE],
    eqFrequencies: [...ISO_31_BANDS],
    ...FORCED_KEYS,
    ...processingDefaults,
  };
}

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function validCurveLength(length: number): boolean {
  return length >= MIN_EQ_POINTS && length <= MAX_EQ_POINTS;
}

// Checks any parsed value; gives a complete settings object or null.
export function readEngineSettings(value: unknown): EngineSettings | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const input = value as Record<string, unknown>;
  const gains = input.eqGains;
  if (!Array.isArray(gains) || !validCurveLength(gains.length) || !gains.every(isFiniteNumber)) return null;
  if (typeof input.preampDb !== "number") return null;
  // JSON reads 1e999 as Infinity, which the engine refuses as a frequency.
  const usable = Array.isArray(input.eqFrequencies)
    ? input.eqFrequencies.filter((f): f is number => isFiniteNumber(f) && f > 0)
    : [];
  let frequencies: number[];
  let curve: number[];
  if (usable.length === gains.length && usable.length >= 2) {
    frequencies = usable;
    curve = resampleGains(usable, gains, usable);
  } else if (gains.length === 31) {
    frequencies = [...ISO_31_BANDS];
    curve = resampleGains(ISO_31_BANDS, gains, ISO_31_BANDS);
  } else if (gains.length === 10) {
    frequencies = [...ISO_31_BANDS];
    curve = resampleGains(BANDS_10, gains, ISO_31_BANDS);
  } else {
    return null;
  }
  const truthy = (key: string) => Boolean(input[key]);
  const onUnlessFalse = (key: string) => input[key] !== false;
  const settings: EngineSettings = {
    eqGains: curve,
    eqFrequencies: frequencies,
    ...FORCED_KEYS,
    eqEnabled: onUnlessFalse("eqEnabled"),
    outputGainEnabled: onUnlessFalse("outputGainEnabled"),
    compressorEnabled: truthy("compressorEnabled"),
    ...COMPRESSOR_DEFAULTS,
    gateEnabled: truthy("gateEnabled"),
    ...GATE_DEFAULTS,
    outputGainDb: processingDefaults.outputGainDb,
  };
  for (const [key, [min, max]] of Object.entries(NUMBER_RANGES) as [
    keyof typeof NUMBER_RANGES,
    readonly [number, number],
  ][]) {
    const stored = input[key];
    // A number that is not finite cannot be clamped meaningfully: NaN keeps the default.
    if (typeof stored === "number" && !Number.isNaN(stored)) settings[key] = clamp(stored, min, max);
  }
  return settings;
}
