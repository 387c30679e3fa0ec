// The knobs of the processing sections and how each writes its value.
import { fixed, roundHalfUp, signedDb } from "../controls/control_math";
import type { NumberKey } from "./engine_settings";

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

const db = (v: number) => `${fixed(v, 1)} dB`;
const plusDb = (v: number) => `${signedDb(v)} dB`;
const ms1 = (v: number) => `${fixed(v, 1)} ms`;
const ms2 = (v: number) => `${fixed(v, 2)} ms`;
const wholeMs = (v: number) => `${roundHalfUp(v)} ms`;

export const COMPRESSOR_KNOBS: readonly KnobSpec[] = [
  { key: "compressorThresholdDb", label: "降低枪声", sublabel: "THRESHOLD", min: -60, max: 0, step: 0.5, defaultValue: -18, format: db, inputUnit: "dB" },
  { key: "compressorWetGainDb", label: "提高效果音", sublabel: "WET GAIN", min: -24, max: 36, step: 0.5, defaultValue: 0, format: plusDb, inputUnit: "dB" },
];

export const COMPRESSOR_ADVANCED_KNOBS: readonly KnobSpec[] = [
  { key: "compressorRatio", label: "RATIO", min: 1, max: 20, step: 0.1, defaultValue: 4, format: (v) => `${fixed(v, 1)}:1` },
  { key: "compressorKneeDb", label: "KNEE", min: 0, max: 24, step: 0.5, defaultValue: 18, format: db, inputUnit: "dB" },
  { key: "compressorAttackMs", label: "ATTACK", min: 0.05, max: 200, step: 0.05, defaultValue: 0.255, format: ms2, inputUnit: "ms" },
  { key: "compressorReleaseMs", label: "RELEASE", min: 10, max: 2000, step: 1, defaultValue: 209.2, format: wholeMs, inputUnit: "ms" },
  { key: "compressorMix", label: "MIX", min: 0, max: 1, step: 0.01, defaultValue: 1, format: (v) => `${roundHalfUp(v * 100)} %`, inputUnit: "%", inputScale: 100 },
];

export const GATE_KNOBS: readonly KnobSpec[] = [
  { key: "gateThresholdDb", label: "THRESHOLD", min: -80, max: 0, step: 0.5, defaultValue: -7, format: db, inputUnit: "dB" },
  { key: "gateRangeDb", label: "RANGE", min: 0, max: 80, step: 0.1, defaultValue: 2.8, format: db, inputUnit: "dB" },
];

export const GATE_ADVANCED_KNOBS: readonly KnobSpec[] = [
  { key: "gateAttackMs", label: "ATTACK", min: 0.05, max: 100, step: 0.1, defaultValue: 18, format: ms1, inputUnit: "ms" },
  { key: "gateHoldMs", label: "HOLD", min: 0, max: 1000, step: 1, defaultValue: 2, format: wholeMs, inputUnit: "ms" },
  { key: "gateReleaseMs", label: "RELEASE", min: 10, max: 2000, step: 1, defaultValue: 140, format: wholeMs, inputUnit: "ms" },
];

export const OUTPUT_GAIN_KNOB: KnobSpec = {
  key: "outputGainDb",
  label: "OUTPUT GAIN",
  min: -24,
  max: 24,
  step: 0.5,
  defaultValue: 0,
  format: plusDb,
  inputUnit: "dB",
  size: 112,
};
