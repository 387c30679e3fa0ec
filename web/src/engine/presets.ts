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
function cloudPayload(cloud: CloudPreset): Record<string, unknown> {
  return (cloud.payload ?? {}) as Record<string, unknown>;
}

function cloudSettings(payload: Record<string, unknown>): unknown {
  return payload.settings !== undefined && payload.settings !== null ? payload.settings : payload;
}

export function presetFromCloud(cloud: CloudPreset): UserPreset | null {
  const payload = cloudPayload(cloud);
  if (typeof payload !== "object") return null;
  const settings = readEngineSettings(cloudSettings(payload));
  if (!settings) return null;
  const description =
    payload.description !== undefined && payload.description !== null ? String(payload.description) : CLOUD_DESCRIPTION;
  return { id: `${CLOUD_PREFIX}${cloud.id}`, name: cloud.name, description, settings };
}

// A cloud preset that carries a curve the settings reader refuses (a gain as text, a
// single band, more bands than the engine takes): left out, but the user is told.
export function refusedCloudPreset(cloud: CloudPreset): boolean {
  const payload = cloudPayload(cloud);
  if (typeof payload !== "object") return false;
  const settings = cloudSettings(payload);
  const carriesCurve =
    typeof settings === "object" && settings !== null && Array.isArray((settings as Record<string, unknown>).eqGains);
  return carriesCurve && presetFromCloud(cloud) === null;
}

export const refusedCloudText = (count: number) => `有 ${count} 个云端预设的设置无法读取，已跳过。`;

export interface SyncPlan {
  usable: UserPreset[];
  toUpload: UserPreset[];
  // Local presets that are neither uploaded nor replaced by a usable cloud copy: those
  // whose name only unusable cloud copies carry, so a broken cloud copy never costs
  // the user a working preset, and those that their own save has uploaded or is
  // uploading, so that no preset goes up twice.
  kept: UserPreset[];
  refused: number;
}

// Which local presets go up: those whose name no cloud preset carries, except the
// ones in `uploadedBySave`.
export function planSync(
  cloud: readonly CloudPreset[],
  local: readonly UserPreset[],
  uploadedBySave: ReadonlySet<string> = new Set(),
): SyncPlan {
  const names = new Set(cloud.map((c) => c.name));
  const usable = cloud.map(presetFromCloud).filter((p): p is UserPreset => p !== null);
  const usableNames = new Set(usable.map((p) => p.name));
  return {
    usable,
    toUpload: local.filter((p) => !names.has(p.name) && !uploadedBySave.has(p.id)),
    kept: local.filter((p) => !usableNames.has(p.name) && (names.has(p.name) || uploadedBySave.has(p.id))),
    refused: cloud.filter(refusedCloudPreset).length,
  };
}

// What the user did while a sync waited: ids that saves changed to cloud ids, and
// ids of presets deleted.
export interface SyncMeanwhile {
  renamed: ReadonlyMap<string, string>;
  deleted: ReadonlySet<string>;
}

// The list a finished sync leaves: the usable cloud presets, the uploaded ones (in the
// order of `plan.toUpload`), the kept ones, then what was added while the sync waited.
// `current` is the list at the end; a preset deleted meanwhile stays deleted and a
// renamed one keeps its new id.
export function syncedPresets(
  plan: SyncPlan,
  snapshot: readonly UserPreset[],
  uploaded: readonly UserPreset[],
  current: readonly UserPreset[],
  meanwhile: SyncMeanwhile,
): UserPreset[] {
  const now = new Map(current.map((p) => [p.id, p]));
  const idNow = (id: string) => meanwhile.renamed.get(id) ?? id;
  const deleted = new Set(meanwhile.deleted);
  for (const p of snapshot) if (!now.has(idNow(p.id))) deleted.add(p.id);
  const known = new Set(snapshot.flatMap((p) => [p.id, idNow(p.id)]));
  return [
    ...plan.usable.filter((p) => !deleted.has(p.id)),
    ...uploaded.filter((_, i) => !deleted.has(plan.toUpload[i].id)),
    ...plan.kept.filter((p) => !deleted.has(p.id)).map((p) => now.get(idNow(p.id)) ?? p),
    ...current.filter((p) => !known.has(p.id)),
  ];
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
