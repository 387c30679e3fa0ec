import { describe, expect, it } from "vitest";
import { BANDS_15, ISO_31_BANDS } from "../../src/eq/bands";
import { readEngineSettings } from "../../src/eq/engine_settings";
import { builtinPresets } from "../../src/presets/builtin_presets";
import { type CloudPreset, finishSync, planSync, readCloudPreset } from "../../src/presets/cloud_sync";
import { loadUserPresets, storeUserPresets } from "../../src/presets/preset_store";
import type { UserPreset } from "../../src/presets/user_preset";

const SETTINGS = { eqGains: [1, 2], eqFrequencies: [100, 1000], preampDb: 0 };
const readSettings = () => ({ ...readEngineSettings(SETTINGS) });
const local = (id: string, name: string): UserPreset => ({ id, name, description: "", settings: readSettings() });
const cloud = (id: string, name: string, payload: unknown = { settings: SETTINGS }): CloudPreset => ({ id, name, payload });

describe("built-in presets", () => {
  it("lists six presets first, in order, with their texts", () => {
    expect(builtinPresets.map((p) => [p.id, p.name, p.description])).toEqual([
      ["builtin-none", "无设置", "全部 EQ 参数归零，所有处理关闭"],
      ["builtin-delta-general-1", "三角洲通用1", "15 段 \u00b7 三角洲通用预设 1"],
      ["builtin-delta-general-2", "三角洲通用2", "15 段 \u00b7 三角洲通用预设 2"],
      ["builtin-delta-general-3", "三角洲通用3", "15 段 \u00b7 三角洲通用预设 3"],
      ["builtin-delta-general-4", "三角洲通用4", "15 段 \u00b7 三角洲通用预设 4"],
      ["builtin-delta-general-5", "三角洲通用5", "15 段 \u00b7 三角洲通用预设 5"],
    ]);
  });

  it("the general presets carry 15 bands and only the curve and the forced keys", () => {
    for (const preset of builtinPresets.slice(1)) {
      expect(Object.keys(preset.settings).sort()).toEqual(["bypass", "eqFrequencies", "eqGains", "limiterCeilingDb", "limiterEnabled", "preampDb"]);
      expect(preset.settings.eqFrequencies).toEqual(BANDS_15);
    }
    expect(builtinPresets[2].settings.eqGains).toEqual([-6, -4, -2, -1, 0, 1, 2, 3, 3, 2, -4, -5, -5, -6, -6]);
    expect(builtinPresets[0].settings).toMatchObject({ eqGains: Array(15).fill(0), eqEnabled: false, outputGainEnabled: false });
  });
});

describe("loading the user presets", () => {
  const store = (value: unknown) => localStorage.setItem("zorvelin.audio-engine.presets.v1", typeof value === "string" ? value : JSON.stringify(value));

  it.each([
    ["nothing stored", undefined],
    ["text that is not JSON", "[{"],
    ["an object in place of the array", { id: "a" }],
  ])("%s gives an empty list", (_name, value) => {
    if (value !== undefined) store(value);
    expect(loadUserPresets()).toEqual([]);
  });

  it("keeps only entries with string id and name and readable settings", () => {
    store([
      { id: "custom-1", name: "A", description: "d", settings: SETTINGS },
      { id: "custom-2", name: 7, settings: SETTINGS },
      { id: "custom-3", name: "C", settings: { ...SETTINGS, eqGains: [1], eqFrequencies: [100] } },
      "text",
      null,
      { id: 4, name: "D", settings: SETTINGS },
      { id: "cloud-5", name: "E", description: 5, settings: { ...SETTINGS, compressorRatio: 99 } },
    ]);
    const loaded = loadUserPresets();
    expect(loaded.map((p) => [p.id, p.name, p.description])).toEqual([
      ["custom-1", "A", "d"],
      ["cloud-5", "E", ""],
    ]);
    expect(loaded[1].settings.compressorRatio).toBe(20);
    expect(Object.keys(loaded[0].settings)).toHaveLength(23);
  });

  it("stores the four keys of each preset", () => {
    storeUserPresets([{ ...local("custom-1", "A"), extra: 1 } as UserPreset]);
    const stored = JSON.parse(localStorage.getItem("zorvelin.audio-engine.presets.v1") ?? "[]");
    expect(Object.keys(stored[0])).toEqual(["id", "name", "description", "settings"]);
  });
});

describe("reading a cloud preset", () => {
  it.each([
    { name: "settings in the payload", payload: { id: "custom-1", name: "x", description: "mine", settings: SETTINGS }, want: { description: "mine" } },
    { name: "eqGains at the payload's top", payload: { ...SETTINGS }, want: { description: "云端预设" } },
    { name: "a null description", payload: { description: null, settings: SETTINGS }, want: { description: "云端预设" } },
    { name: "null settings fall back to the payload", payload: { settings: null, ...SETTINGS }, want: { description: "云端预设" } },
  ])("usable: $name", ({ payload, want }) => {
    const reading = readCloudPreset(cloud("42", "Cloudy", payload));
    expect(reading).toEqual({ preset: { id: "cloud-42", name: "Cloudy", description: want.description, settings: readSettings() } });
  });

  it.each([
    ["a null payload", null],
    ["a payload without gains", { settings: { preampDb: 0 } }],
    ["a text payload", "hello"],
    ["gains that are not a list", { settings: { ...SETTINGS, eqGains: "1,2" } }],
  ])("unusable: %s", (_name, payload) => {
    expect(readCloudPreset(cloud("1", "X", payload))).toEqual({ unusable: true });
  });

  it.each([
    ["a gain written as text", { ...SETTINGS, eqGains: [1, "2"] }],
    ["a single gain", { ...SETTINGS, eqGains: [1], eqFrequencies: [100] }],
    ["300 gains", { eqGains: Array(300).fill(0), eqFrequencies: Array.from({ length: 300 }, (_, i) => 20 + i), preampDb: 0 }],
    ["no preampDb", { eqGains: [1, 2], eqFrequencies: [100, 1000] }],
  ])("refused by the settings reader: %s", (_name, settings) => {
    expect(readCloudPreset(cloud("1", "X", { settings }))).toEqual({ refused: true });
  });

  it("values of the wrong type come out as the reader makes them", () => {
    const reading = readCloudPreset(cloud("9", "T", { settings: { ...SETTINGS, compressorEnabled: "true", gateHoldMs: "5", eqEnabled: "false" } }));
    expect("preset" in reading && reading.preset.settings).toMatchObject({ compressorEnabled: true, gateHoldMs: 2, eqEnabled: true });
  });

  it("31 gains without frequencies read onto the ISO bands", () => {
    const reading = readCloudPreset(cloud("3", "Iso", { eqGains: Array(31).fill(1), preampDb: 0 }));
    expect("preset" in reading && reading.preset.settings.eqFrequencies).toEqual(ISO_31_BANDS);
  });
});

describe("the cloud sync merge", () => {
  it("cloud A, B with local B, C uploads only C; the list is A, B from the cloud, then C", () => {
    const snapshot = [local("custom-10", "B"), local("custom-11", "C")];
    const plan = planSync([cloud("a", "A"), cloud("b", "B")], snapshot, new Set());
    expect(plan.toUpload.map((p) => p.id)).toEqual(["custom-11"]);
    const uploaded = new Map([["custom-11", { ...snapshot[1], id: "cloud-c" }]]);
    const list = finishSync(plan, snapshot, uploaded, snapshot);
    expect(list.map((p) => [p.id, p.name])).toEqual([
      ["cloud-a", "A"],
      ["cloud-b", "B"],
      ["cloud-c", "C"],
    ]);
  });

  it("a name carried only by unusable cloud presets is neither uploaded nor lost", () => {
    const snapshot = [local("custom-1", "Broken"), local("custom-2", "Fine")];
    const plan = planSync([cloud("x", "Broken", null), cloud("y", "Old", { settings: { eqGains: ["1", 2], preampDb: 0 } })], snapshot, new Set());
    expect(plan.toUpload.map((p) => p.name)).toEqual(["Fine"]);
    expect(plan.refused).toBe(1);
    const list = finishSync(plan, snapshot, new Map([["custom-2", { ...snapshot[1], id: "cloud-z" }]]), snapshot);
    expect(list.map((p) => p.id)).toEqual(["custom-1", "cloud-z"]);
  });

  it("a cloud preset deleted elsewhere while a copy is here is uploaded again", () => {
    const snapshot = [local("cloud-old", "Kept")];
    const plan = planSync([], snapshot, new Set());
    expect(plan.toUpload.map((p) => p.id)).toEqual(["cloud-old"]);
  });

  it("a preset whose own save is still uploading is not uploaded by the sync", () => {
    const snapshot = [local("custom-5", "Saving")];
    const plan = planSync([], snapshot, new Set(["custom-5"]));
    expect(plan.toUpload).toEqual([]);
    // The save answered while the sync waited: the preset keeps its new id, once.
    const current = [{ ...snapshot[0], id: "cloud-new" }];
    const list = finishSync(plan, snapshot, new Map(), current, new Map([["custom-5", "cloud-new"]]));
    expect(list.map((p) => p.id)).toEqual(["cloud-new"]);
  });

  it("presets added or deleted while the sync waited stay added or deleted", () => {
    const snapshot = [local("custom-1", "One"), local("cloud-b", "B")];
    const plan = planSync([cloud("b", "B")], snapshot, new Set());
    const current = [local("custom-1", "One"), local("custom-9", "Added")];
    const list = finishSync(plan, snapshot, new Map([["custom-1", { ...snapshot[0], id: "cloud-1" }]]), current);
    expect(list.map((p) => p.id)).toEqual(["cloud-1", "custom-9"]);
  });

  it("keeps the service's order for the usable cloud presets", () => {
    const plan = planSync([cloud("3", "Z"), cloud("1", "A"), cloud("2", "M")], [], new Set());
    expect(finishSync(plan, [], new Map(), []).map((p) => p.name)).toEqual(["Z", "A", "M"]);
  });
});
