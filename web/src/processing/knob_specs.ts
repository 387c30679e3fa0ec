// The knobs of the compressor, noise gate and output gain sections, with their display texts.
import { COMPRESSOR_DEFAULTS, type EngineSettings, GATE_DEFAULTS, NUMBER_RANGES, type NumberKey } from "../eq/engine_settings";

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

// Fixed-point texts use toFixed, which rounds the value as held; whole numbers round halves upward.
export const oneDecimal = (unit: string) => (value: number) => `${value.toFixed(1)}${unit}`;
export const signedOneDecimal = (unit: string) => (value: number) => `${value > 0 ? "+" : ""}${value.toFixed(1)}${unit}`;
export const twoDecimals = (unit: string) => (value: number) => `${value.toFixed(2)}${unit}`;
export const whole = (unit: string) => (value: number) => `${Math.round(value)}${unit}`;
export const percent = (value: number) => `${Math.round(value * 100)} %`;

function spec(key: NumberKey, label: string, step: number, defaultValue: number, format: (v: number) => string, more: Partial<KnobSpec> = {}): KnobSpec {
  const [min, max] = NUMBER_RANGES[key];
  return { key, label, min, max, step, defaultValue, format, ...more };
}

export const COMPRESSOR_MAIN_KNOBS: readonly KnobSpec[] = [
  spec("compressorThresholdDb", "降低枪声", 0.5, COMPRESSOR_DEFAULTS.compressorThresholdDb, oneDecimal(" dB"), { sublabel: "THRESHOLD", inputUnit: "dB" }),
  spec("compressorWetGainDb", "提高效果音", 0.5, COMPRESSOR_DEFAULTS.compressorWetGainDb, signedOneDecimal(" dB"), { sublabel: "WET GAIN", inputUnit: "dB" }),
];

export const COMPRESSOR_ADVANCED_KNOBS: readonly KnobSpec[] = [
  spec("compressorRatio", "RATIO", 0.1, COMPRESSOR_DEFAULTS.compressorRatio, oneDecimal(":1")),
  spec("compressorKneeDb", "KNEE", 0.5, COMPRESSOR_DEFAULTS.compressorKneeDb, oneDecimal(" dB"), { inputUnit: "dB" }),
  spec("compressorAttackMs", "ATTACK", 0.05, COMPRESSOR_DEFAULTS.compressorAttackMs, twoDecimals(" ms"), { inputUnit: "ms" }),
  spec("compressorReleaseMs", "RELEASE", 1, COMPRESSOR_DEFAULTS.compressorReleaseMs, whole(" ms"), { inputUnit: "ms" }),
  spec("compressorMix", "MIX", 0.01, COMPRESSOR_DEFAULTS.compressorMix, percent, { inputUnit: "%", inputScale: 100 }),
];

export const GATE_MAIN_KNOBS: readonly KnobSpec[] = [
  spec("gateThresholdDb", "THRESHOLD", 0.5, GATE_DEFAULTS.gateThresholdDb, oneDecimal(" dB"), { inputUnit: "dB" }),
  spec("gateRangeDb", "RANGE", 0.1, GATE_DEFAULTS.gateRangeDb, oneDecimal(" dB"), { inputUnit: "dB" }),
];

export const GATE_ADVANCED_KNOBS: readonly KnobSpec[] = [
  spec("gateAttackMs", "ATTACK", 0.1, GATE_DEFAULTS.gateAttackMs, oneDecimal(" ms"), { inputUnit: "ms" }),
  spec("gateHoldMs", "HOLD", 1, GATE_DEFAULTS.gateHoldMs, whole(" ms"), { inputUnit: "ms" }),
  spec("gateReleaseMs", "RELEASE", 1, GATE_DEFAULTS.gateReleaseMs, whole(" ms"), { inputUnit: "ms" }),
];

export const OUTPUT_GAIN_KNOB: KnobSpec = spec("outputGainDb", "OUTPUT GAIN", 0.5, 0, signedOneDecimal(" dB"), {
  inputUnit: "dB",
  size: 112,
});

// The reset links of the three blocks.
export const COMPRESSOR_RESET: Partial<EngineSettings> = { ...COMPRESSOR_DEFAULTS, compressorEnabled: true };
export const GATE_RESET: Partial<EngineSettings> = { ...GATE_DEFAULTS };
export const GAIN_RESET: Partial<EngineSettings> = { outputGainDb: 0, outputGainEnabled: true };
