// The merge of the cloud presets with the user's own, by name. Pure, so the order of
// the list and what gets uploaded can be checked without a service.
import { readEngineSettings } from "../eq/engine_settings";
import { cloudId, type UserPreset } from "./user_preset";

export interface CloudPreset {
  id: string;
  name: string;
  payload: unknown;
}

export const CLOUD_DESCRIPTION = "云端预设";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export type CloudReading = { preset: UserPreset } | { unusable: true } | { refused: true };

// Settings of the wrong shape would make every later engine and APO command fail, so a
// cloud preset passes the same reader as stored settings.
export function readCloudPreset(cloud: CloudPreset): CloudReading {
  const payload: unknown = cloud.payload ?? {};
  const nested = isObject(payload) ? payload.settings : undefined;
  const settings = nested !== undefined && nested !== null ? nested : payload;
  if (!isObject(settings) || !Array.isArray(settings.eqGains)) return { unusable: true };
  const read = readEngineSettings(settings);
  if (!read) return { refused: true };
  const description = isObject(payload) && typeof payload.description === "string" ? payload.description : CLOUD_DESCRIPTION;
  return { preset: { id: cloudId(cloud.id), name: cloud.name, description, settings: { ...read } } };
}

export interface SyncPlan {
  usable: UserPreset[];
  usableNames: Set<string>;
  refused: number;
  toUpload: UserPreset[];
}

// `pendingIds`: presets whose own save is still uploading; uploading them here too
// would store them twice.
export function planSync(cloud: readonly CloudPreset[], snapshot: readonly UserPreset[], pendingIds: ReadonlySet<string>): SyncPlan {
  const usable: UserPreset[] = [];
  let refused = 0;
  for (const entry of cloud) {
    const reading = readCloudPreset(entry);
    if ("preset" in reading) usable.push(reading.preset);
    else if ("refused" in reading) refused++;
  }
  const names = new Set(cloud.map((entry) => entry.name));
  return {
    usable,
    usableNames: new Set(usable.map((p) => p.name)),
    refused,
    toUpload: snapshot.filter((p) => !names.has(p.name) && !pendingIds.has(p.id)),
  };
}

// The list after a sync: the usable cloud presets in the service's order, then the
// uploaded ones. A local preset that no usable cloud preset replaces is kept (its name
// may only be on refused cloud presets, or its own upload is still under way), and what
// the user added or deleted while the sync waited stays added or deleted.
export function finishSync(
  plan: Pick<SyncPlan, "usable" | "usableNames">,
  snapshot: readonly UserPreset[],
  uploaded: ReadonlyMap<string, UserPreset>,
  current: readonly UserPreset[],
  renames: ReadonlyMap<string, string> = new Map(),
): UserPreset[] {
  const resolve = (id: string) => renames.get(id) ?? id;
  const currentById = new Map(current.map((p) => [p.id, p]));
  const snapshotIds = new Set(snapshot.flatMap((p) => [p.id, resolve(p.id)]));
  const deleted = new Set(snapshot.filter((p) => !currentById.has(resolve(p.id))).map((p) => p.id));
  const result = plan.usable.filter((p) => !deleted.has(p.id));
  for (const preset of snapshot) {
    if (deleted.has(preset.id)) continue;
    const upload = uploaded.get(preset.id);
    if (upload) result.push(upload);
    else if (!plan.usableNames.has(preset.name)) result.push(currentById.get(resolve(preset.id)) ?? preset);
  }
  for (const preset of current) if (!snapshotIds.has(preset.id)) result.push(preset);
  return result;
}
