// @vitest-environment node
import { describe, expect, it } from "vitest";
import { BANDS_15 } from "../../src/engine/eq_bands";
import { freshEngineSettings } from "../../src/engine/engine_settings";
import { settingsFromPreset } from "../../src/engine/eq_model";
import {
  builtinPresets,
  nextPresetName,
  planSync,
  presetFromCloud,
  readUserPresets,
  type UserPreset,
} from "../../src/engine/presets";

const good = { eqGains: [1, 2], eqFrequencies: [100, 1000], preampDb: 0 };

describe("built-in presets", () => {
  it("come in their order with their names and descriptions", () => {
    expect(builtinPresets.map((p) => [p.id, p.name, p.description])).toEqual([
      ["builtin-none", "无设置", "全部 EQ 参数归零，所有处理关闭"],
      ["builtin-delta-general-1", "三角洲通用1", "15 段 · 三角洲通用预设 1"],
      ["builtin-delta-general-2", "三角洲通用2", "15 段 · 三角洲通用预设 2"],
      ["builtin-delta-general-3", "三角洲通用3", "15 段 · 三角洲通用预设 3"],
      ["builtin-delta-general-4", "三角洲通用4", "15 段 · 三角洲通用预设 4"],
      ["builtin-delta-general-5", "三角洲通用5", "15 段 · 三角洲通用预设 5"],
    ]);
  });

  it("无设置 turns everything off on 15 flat bands", () => {
    const { settings, mode } = settingsFromPreset(builtinPresets[0].settings, freshEngineSettings());
    expect(mode).toBe("15");
    expect(settings.eqGains).toEqual(new Array(15).fill(0));
    expect(settings).toMatchObject({
      eqEnabled: false,
      compressorEnabled: false,
      gateEnabled: false,
      outputGainEnabled: false,
      outputGainDb: 0,
      limiterEnabled: true,
      limiterCeilingDb: -1,
      preampDb: 0,
    });
  });

  it("三角洲通用2 sets its gains and resets the dynamics", () => {
    const current = { ...freshEngineSettings(), compressorEnabled: true, compressorRatio: 12, gateReleaseMs: 900 };
    const { settings, mode } = settingsFromPreset(builtinPresets[2].settings, current);
    expect(mode).toBe("15");
    expect(settings.eqFrequencies).toEqual(BANDS_15);
    expect(settings.eqGains).toEqual([-6, -4, -2, -1, 0, 1, 2, 3, 3, 2, -4, -5, -5, -6, -6]);
    expect(settings).toMatchObject({
      eqEnabled: true,
      outputGainEnabled: true,
      compressorEnabled: false,
      gateEnabled: false,
      compressorRatio: 4,
      gateReleaseMs: 140,
    });
  });
});

describe("stored user presets", () => {
  it("keeps only entries with string id and name and readable settings", () => {
    const presets = readUserPresets([
      { id: "custom-1", name: "A", description: "d", settings: good },
      { id: "custom-2", name: 5, settings: good },
      { id: "custom-3", name: "C", settings: { ...good, eqGains: [1] } },
      { id: "custom-4", name: "D", description: 7, settings: { ...good, compressorRatio: 99 } },
      null,
      "x",
    ]);
    expect(presets.map((p) => [p.id, p.description])).toEqual([
      ["custom-1", "d"],
      ["custom-4", ""],
    ]);
    expect(presets[1].settings.compressorRatio).toBe(20);
  });
  it.each([null, {}, "x"])("reads %j as no presets", (stored) => {
    expect(readUserPresets(stored)).toEqual([]);
  });
});

describe("cloud presets", () => {
  const cloud = (id: string, name: string, payload: unknown) => ({ id, name, payload, createdAt: "", updatedAt: "" });
  it.each([
    ["settings in the payload", { description: "mine", settings: good }, "mine"],
    ["gains at the top of the payload", { ...good }, "云端预设"],
    ["a null description", { description: null, settings: good }, "云端预设"],
  ])("maps %s", (_name, payload, description) => {
    const preset = presetFromCloud(cloud("42", "A", payload))!;
    expect(preset).toMatchObject({ id: "cloud-42", name: "A", description });
    expect(preset.settings.eqGains).toEqual([1, 2]);
  });
  it.each([
    ["a null payload", null],
    ["no gains", { settings: { preampDb: 0 } }],
    ["a flag of the wrong type cannot slip through unread", { settings: { ...good, eqGains: "1,2" } }],
    [
      "more points than the engine takes",
      {
        settings: {
          ...good,
          eqGains: new Array(300).fill(0),
          eqFrequencies: new Array(300).fill(0).map((_, i) => i + 20),
        },
      },
    ],
  ])("leaves out %s", (_name, payload) => {
    expect(presetFromCloud(cloud("1", "A", payload))).toBeNull();
  });
  it("passes settings through the stored-settings reader", () => {
    const preset = presetFromCloud(
      cloud("1", "A", { settings: { ...good, compressorEnabled: "true", gateThresholdDb: "-5" } }),
    )!;
    expect(preset.settings).toMatchObject({ compressorEnabled: true, gateThresholdDb: -7 });
  });
});

describe("sync plan", () => {
  const local = (id: string, name: string): UserPreset => ({ id, name, description: "", settings: good });
  it("cloud A, B with local B, C uploads only C", () => {
    const plan = planSync(
      [
        { id: "a", name: "A", payload: { settings: good } },
        { id: "b", name: "B", payload: { settings: good } },
      ],
      [local("custom-1", "B"), local("custom-2", "C")],
    );
    expect(plan.usable.map((p) => p.id)).toEqual(["cloud-a", "cloud-b"]);
    expect(plan.toUpload.map((p) => p.id)).toEqual(["custom-2"]);
    expect(plan.kept).toEqual([]);
  });
  it("keeps a local preset whose name only an unusable cloud copy carries", () => {
    const plan = planSync([{ id: "x", name: "B", payload: null }], [local("custom-1", "B")]);
    expect(plan).toMatchObject({ usable: [], toUpload: [] });
    expect(plan.kept.map((p) => p.id)).toEqual(["custom-1"]);
  });
});

describe("preset names", () => {
  it.each([
    ["", 2, "自定义 3"],
    ["   ", 0, "自定义 1"],
    ["  夜战 ", 5, "夜战"],
  ])("%j with %i user presets → %j", (typed, count, name) => {
    expect(nextPresetName(typed, count)).toBe(name);
  });
});
