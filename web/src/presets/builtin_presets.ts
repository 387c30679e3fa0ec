// The six presets that come with the page: never stored, never deleted, listed first.
import { BANDS_15 } from "../eq/bands";
import type { UserPreset } from "./user_preset";

const BASE = { preampDb: 0, bypass: false, limiterEnabled: true, limiterCeilingDb: -1 };

const GENERAL_GAINS: readonly (readonly number[])[] = [
  [-2, -2, -1, -1, -1, 3, 3, 2, -2, -2, -1, 0, -1, -2, -2],
  [-6, -4, -2, -1, 0, 1, 2, 3, 3, 2, -4, -5, -5, -6, -6],
  [-3, -2, -1, 0, 2, 3, 2, 1, -1, -2, -2, -1, 0, -1, -2],
  [-4, -3, 2, 3, 3, 2, 2, 1, -3, -3, -2, -1, 0, -1, -1],
  [-2, -1, 0, -1, 2, 3, 3, 2, -2, -3, -2, -1, -1, -2, -2],
];

export const builtinPresets: readonly UserPreset[] = [
  {
    id: "builtin-none",
    name: "无设置",
    description: "全部 EQ 参数归零，所有处理关闭",
    settings: {
      eqFrequencies: [...BANDS_15],
      ...BASE,
      eqGains: BANDS_15.map(() => 0),
      eqEnabled: false,
      compressorEnabled: false,
      gateEnabled: false,
      outputGainEnabled: false,
      outputGainDb: 0,
    },
  },
  ...GENERAL_GAINS.map((gains, i) => ({
    id: `builtin-delta-general-${i + 1}`,
    name: `三角洲通用${i + 1}`,
    description: `15 段 · 三角洲通用预设 ${i + 1}`,
    settings: { eqFrequencies: [...BANDS_15], ...BASE, eqGains: [...gains] },
  })),
];
