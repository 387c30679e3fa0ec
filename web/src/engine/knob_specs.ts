// The knobs of the processing sections and how each writes its value.
import { fixed, roundHalfUp, signedDb } from "../controls/control_math";
import type { NumberKey } from "./engine_settings";
import { clampedNumber } from "./settings_table";

export interface KnobSpec {
  key: NumberKey;
  label: string;
  sublabel?: string;
  min: number;
  max: number;
  step: number;
  defaultValue: number;
  format: (value: number) => string;
  inputUnit?: string;
  inputScale?: number;
  size?: number;
}

// A knob's key with the range the engine clamps it to and the engine's fallback value as
// its default.
function engineNumber(key: NumberKey): Pick<KnobSpec, "key" | "min" | "max" | "defaultValue"> {
  const { min, max, fallback } = clampedNumber(key);
  return { key, min, max, defaultValue: fallback };
}

const db = (v: number) => `${fixed(v, 1)} dB`;
const plusDb = (v: number) => `${signedDb(v)} dB`;
const ms1 = (v: number) => `${fixed(v, 1)} ms`;
const ms2 = (v: number) => `${fixed(v, 2)} ms`;
const wholeMs = (v: number) => `${roundHalfUp(v)} ms`;

export const COMPRESSOR_KNOBS: readonly KnobSpec[] = [
  {
    ...engineNumber("compressorThresholdDb"),
    label: "降低枪声",
    sublabel: "THRESHOLD",
    step: 0.5,
    format: db,
    inputUnit: "dB",
  },
  {
    ...engineNumber("compressorWetGainDb"),
    label: "提高效果音",
    sublabel: "WET GAIN",
    step: 0.5,
    format: plusDb,
    inputUnit: "dB",
  },
];

export const COMPRESSOR_ADVANCED_KNOBS: readonly KnobSpec[] = [
  { ...engineNumber("compressorRatio"), label: "RATIO", step: 0.1, format: (v) => `${fixed(v, 1)}:1` },
  { ...engineNumber("compressorKneeDb"), label: "KNEE", step: 0.5, format: db, inputUnit: "dB" },
  { ...engineNumber("compressorAttackMs"), label: "ATTACK", step: 0.05, format: ms2, inputUnit: "ms" },
  { ...engineNumber("compressorReleaseMs"), label: "RELEASE", step: 1, format: wholeMs, inputUnit: "ms" },
  {
    ...engineNumber("compressorMix"),
    label: "MIX",
    step: 0.01,
    format: (v) => `${roundHalfUp(v * 100)} %`,
    inputUnit: "%",
    inputScale: 100,
  },
];

export const GATE_KNOBS: readonly KnobSpec[] = [
  { ...engineNumber("gateThresholdDb"), label: "THRESHOLD", step: 0.5, format: db, inputUnit: "dB" },
  { ...engineNumber("gateRangeDb"), label: "RANGE", step: 0.1, format: db, inputUnit: "dB" },
];

export const GATE_ADVANCED_KNOBS: readonly KnobSpec[] = [
  { ...engineNumber("gateAttackMs"), label: "ATTACK", step: 0.1, format: ms1, inputUnit: "ms" },
  { ...engineNumber("gateHoldMs"), label: "HOLD", step: 1, format: wholeMs, inputUnit: "ms" },
  { ...engineNumber("gateReleaseMs"), label: "RELEASE", step: 1, format: wholeMs, inputUnit: "ms" },
];

export const OUTPUT_GAIN_KNOB: KnobSpec = {
  ...engineNumber("outputGainDb"),
  label: "OUTPUT GAIN",
  step: 0.5,
  format: plusDb,
  inputUnit: "dB",
  size: 112,
};
