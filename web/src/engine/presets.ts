// Built-in and user presets, and the merge of the user list with the cloud copies.
import { BANDS_15 } from "./eq_bands";
import { type EngineSettings, readEngineSettings } from "./engine_settings";
import type { PresetSettings } from "./eq_model";

export interface UserPreset {
  id: string;
  name: string;
  description: string;
  settings: PresetSettings;
}

export interface CloudPreset {
  id: string;
  name: string;
  payload: unknown;
  createdAt?: string;
  updatedAt?: string;
}

const fixed = { preampDb: 0, bypass: false, limiterEnabled: true, limiterCeilingDb: -1 };

function builtin(id: string, name: string, description: string, eqGains: number[], extra: object = {}): UserPreset {
  return { id, name, description, settings: { eqFrequencies: [...BANDS_15], ...fixed, eqGains, ...extra } };
}

const DELTA_GAINS = [
  [-2, -2, -1, -1, -1, 3, 3, 2, -2, -2, -1, 0, -1, -2, -2],
  [-6, -4, -2, -1, 0, 1, 2, 3, 3, 2, -4, -5, -5, -6, -6],
  [-3, -2, -1, 0, 2, 3, 2, 1, -1, -2, -2, -1, 0, -1, -2],
  [-4, -3, 2, 3, 3, 2, 2, 1, -3, -3, -2, -1, 0, -1, -1],
  [-2, -1, 0, -1, 2, 3, 3, 2, -2, -3, -2, -1, -1, -2, -2],
];

export const builtinPresets: readonly UserPreset[] = [
  builtin("builtin-none", "无设置", "全部 EQ 参数归零，所有处理关闭", new Array(15).fill(0), {
    eqEnabled: false,
    compressorEnabled: false,
    gateEnabled: false,
    outputGainEnabled: false,
    outputGainDb: 0,
  }),
  ...DELTA_GAINS.map((gains, i) =>
    builtin(`builtin-delta-general-${i + 1}`, `三角洲通用${i + 1}`, `15 段 · 三角洲通用预设 ${i + 1}`, gains),
  ),
];

export const SAVED_DESCRIPTION = "当前澜岑音频引擎设置";
export const CLOUD_DESCRIPTION = "云端预设";
export const CLOUD_PREFIX = "cloud-";

// Stored presets: only entries whose settings pass the stored-settings reader.
export function readUserPresets(stored: unknown): UserPreset[] {
  if (!Array.isArray(stored)) return [];
  const presets: UserPreset[] = [];
  for (const entry of stored) {
    if (typeof entry !== "object" || entry === null) continue;
    const { id, name, description, settings } = entry as Record<string, unknown>;
    if (typeof id !== "string" || typeof name !== "string") continue;
    const read = readEngineSettings(settings);
    if (!read) continue;
    presets.push({ id, name, description: typeof description === "string" ? description : "", settings: read });
  }
  return presets;
}

export function parseStoredPresets(text: string | null): UserPreset[] {
  if (text === null) return [];
  try {
    return readUserPresets(JSON.parse(text));
  } catch {
    return [];
  }
}

// A cloud copy as a user preset, or null when its settings cannot be used. The
// settings pass the same reader as stored ones, so a wrongly typed value never
// reaches the engine or the APO.
export function presetFromCloud(cloud: CloudPreset): UserPreset | null {
  const payload = (cloud.payload ?? {}) as Record<string, unknown>;
  if (typeof payload !== "object") return null;
  const raw = payload.settings !== undefined && payload.settings !== null ? payload.settings : payload;
  const settings = readEngineSettings(raw);
  if (!settings) return null;
  const description = payload.description !== undefined && payload.description !== null ? String(payload.description) : CLOUD_DESCRIPTION;
  return { id: `${CLOUD_PREFIX}${cloud.id}`, name: cloud.name, description, settings };
}

export interface SyncPlan {
  usable: UserPreset[];
  toUpload: UserPreset[];
  // Local presets whose name only unusable cloud copies carry: kept as they are,
  // so a broken cloud copy never costs the user a working preset.
  kept: UserPreset[];
}

// Which local presets go up: those whose name no cloud preset carries.
export function planSync(cloud: readonly CloudPreset[], local: readonly UserPreset[]): SyncPlan {
  const names = new Set(cloud.map((c) => c.name));
  const usable = cloud.map(presetFromCloud).filter((p): p is UserPreset => p !== null);
  const usableNames = new Set(usable.map((p) => p.name));
  return {
    usable,
    toUpload: local.filter((p) => !names.has(p.name)),
    kept: local.filter((p) => names.has(p.name) && !usableNames.has(p.name)),
  };
}

export function nextPresetName(typed: string, userCount: number): string {
  const trimmed = typed.trim();
  return trimmed !== "" ? trimmed : `自定义 ${userCount + 1}`;
}

export function savedPreset(name: string, settings: EngineSettings, now: number): UserPreset {
  return {
    id: `custom-${now}`,
    name,
    description: SAVED_DESCRIPTION,
    settings: { ...settings, eqGains: [...settings.eqGains] },
  };
}

export function findPreset(id: string, user: readonly UserPreset[]): UserPreset | undefined {
  return builtinPresets.find((p) => p.id === id) ?? user.find((p) => p.id === id);
}
