// The page's settings object: the engine settings in their JSON form with the 23 keys
// the page sends, its fresh values and the reader for stored and preset settings.
import { readItem } from "../page/local_store";
import { ENGINE_SETTINGS_KEY } from "../page/storage_keys";
import { BANDS_10, DEFAULT_EQ_CURVE, ISO_31_BANDS, MAX_EQ_POINTS, MIN_EQ_POINTS } from "./bands";
import { clamp, resampleGains } from "./resample";

export interface CompressorValues {
  compressorThresholdDb: number;
  compressorRatio: number;
  compressorKneeDb: number;
  compressorAttackMs: number;
  compressorReleaseMs: number;
  compressorMix: number;
  compressorWetGainDb: number;
}

export interface GateValues {
  gateThresholdDb: number;
  gateRangeDb: number;
  gateAttackMs: number;
  gateHoldMs: number;
  gateReleaseMs: number;
}

export interface ProcessingValues extends CompressorValues, GateValues {
  eqEnabled: boolean;
  outputGainEnabled: boolean;
  compressorEnabled: boolean;
  gateEnabled: boolean;
  outputGainDb: number;
}

export interface EngineSettings extends ProcessingValues {
  eqGains: number[];
  eqFrequencies: number[];
  preampDb: number;
  bypass: boolean;
  limiterEnabled: boolean;
  limiterCeilingDb: number;
}

export type NumberKey = keyof CompressorValues | keyof GateValues | "outputGainDb";

export const COMPRESSOR_DEFAULTS: Readonly<CompressorValues> = {
  compressorThresholdDb: -18,
  compressorRatio: 4,
  compressorKneeDb: 18,
  compressorAttackMs: 0.255,
  compressorReleaseMs: 209.2,
  compressorMix: 1,
  compressorWetGainDb: 0,
};

export const GATE_DEFAULTS: Readonly<GateValues> = {
  gateThresholdDb: -7,
  gateRangeDb: 2.8,
  gateAttackMs: 18,
  gateHoldMs: 2,
  gateReleaseMs: 140,
};

export const processingDefaults: Readonly<ProcessingValues> = {
  eqEnabled: false,
  outputGainEnabled: false,
  compressorEnabled: false,
  ...COMPRESSOR_DEFAULTS,
  gateEnabled: false,
  ...GATE_DEFAULTS,
  outputGainDb: 0,
};

// No control changes these; every path that makes settings puts them back.
export const FORCED_SETTINGS = { preampDb: 0, bypass: false, limiterEnabled: true, limiterCeilingDb: -1 } as const;

// The ranges of the knobs; stored numbers are held to them.
export const NUMBER_RANGES: Readonly<Record<NumberKey, readonly [number, number]>> = {
  compressorThresholdDb: [-60, 0],
  compressorRatio: [1, 20],
  compressorKneeDb: [0, 24],
  compressorAttackMs: [0.05, 200],
  compressorReleaseMs: [10, 2000],
  compressorMix: [0, 1],
  compressorWetGainDb: [-24, 36],
  gateThresholdDb: [-80, 0],
  gateRangeDb: [0, 80],
  gateAttackMs: [0.05, 100],
  gateHoldMs: [0, 1000],
  gateReleaseMs: [10, 2000],
  outputGainDb: [-24, 24],
};

const NUMBER_DEFAULTS: Readonly<Record<NumberKey, number>> = { ...COMPRESSOR_DEFAULTS, ...GATE_DEFAULTS, outputGainDb: 0 };

export function freshEngineSettings(): EngineSettings {
  return {
    eqGains: [...DEFAULT_EQ_CURVE],
    eqFrequencies: [...ISO_31_BANDS],
    ...FORCED_SETTINGS,
    ...processingDefaults,
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function readCurve(gains: number[], frequencies: unknown): { eqFrequencies: number[]; eqGains: number[] } | null {
  const positive = Array.isArray(frequencies)
    ? frequencies.filter((f): f is number => typeof f === "number" && f > 0)
    : [];
  if (positive.length === gains.length && positive.length >= MIN_EQ_POINTS) {
    return { eqFrequencies: positive, eqGains: resampleGains(positive, gains, positive) };
  }
  if (gains.length === 31) {
    return { eqFrequencies: [...ISO_31_BANDS], eqGains: resampleGains(ISO_31_BANDS, gains, ISO_31_BANDS) };
  }
  if (gains.length === 10) {
    return { eqFrequencies: [...ISO_31_BANDS], eqGains: resampleGains(BANDS_10, gains, ISO_31_BANDS) };
  }
  return null;
}

// Checks settings that come from storage or from a preset; null means refused.
export function readEngineSettings(value: unknown): EngineSettings | null {
  if (!isObject(value)) return null;
  const gains = value.eqGains;
  if (!Array.isArray(gains) || gains.length < MIN_EQ_POINTS || gains.length > MAX_EQ_POINTS) return null;
  if (!gains.every(isFiniteNumber)) return null;
  if (typeof value.preampDb !== "number") return null;
  const curve = readCurve(gains, value.eqFrequencies);
  if (!curve) return null;
  const numbers = {} as Record<NumberKey, number>;
  for (const key of Object.keys(NUMBER_RANGES) as NumberKey[]) {
    const stored = value[key];
    const [low, high] = NUMBER_RANGES[key];
    // NaN is a number too; it cannot be held to a range, so it takes the default.
    numbers[key] = typeof stored === "number" && !Number.isNaN(stored) ? clamp(stored, low, high) : NUMBER_DEFAULTS[key];
  }
  return {
    ...curve,
    ...FORCED_SETTINGS,
    eqEnabled: value.eqEnabled !== false,
    outputGainEnabled: value.outputGainEnabled !== false,
    compressorEnabled: Boolean(value.compressorEnabled),
    gateEnabled: Boolean(value.gateEnabled),
    ...numbers,
  };
}

export function loadEngineSettings(): EngineSettings {
  const text = readItem(ENGINE_SETTINGS_KEY);
  if (text === null) return freshEngineSettings();
  try {
    return readEngineSettings(JSON.parse(text)) ?? freshEngineSettings();
  } catch {
    return freshEngineSettings();
  }
}
