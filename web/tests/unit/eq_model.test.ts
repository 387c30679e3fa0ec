import { describe, expect, it } from "vitest";
import { BANDS_10, BANDS_15, DEFAULT_EQ_CURVE, ISO_31_BANDS, VARIABLE_BANDS } from "../../src/eq/bands";
import { COMPRESSOR_DEFAULTS, freshEngineSettings, GATE_DEFAULTS, loadEngineSettings, readEngineSettings } from "../../src/eq/engine_settings";
import { defaultEqProfiles, loadEqProfiles } from "../../src/eq/eq_profiles";
import * as ops from "../../src/eq/eq_state";
import { resampleGains, roundGain } from "../../src/eq/resample";

// The 61 points as the product lists them, written out rather than computed.
const VARIABLE_LISTED = [
  20, 22.4, 25.2, 28.3, 31.7, 35.6, 39.9, 44.8, 50.2, 56.4, 63.2, 71, 79.6, 89.3, 100.2, 112.5, 126.2, 141.6, 158.9, 178.3,
  200, 224.4, 251.8, 282.5, 317, 355.7, 399.1, 447.7, 502.4, 563.7, 632.5, 709.6, 796.2, 893.4, 1002.4, 1124.7, 1261.9,
  1415.9, 1588.7, 1782.5, 2000, 2244, 2517.9, 2825.1, 3169.8, 3556.6, 3990.5, 4477.4, 5023.8, 5636.8, 6324.6, 7096.3,
  7962.1, 8933.7, 10023.7, 11246.8, 12619.1, 14158.9, 15886.6, 17825, 20000,
];

const stored = (extra: Record<string, unknown> = {}) => ({ eqGains: [1, 2], eqFrequencies: [100, 1000], preampDb: 0, ...extra });

describe("roundGain", () => {
  it.each([
    [15, 12],
    [-15, -12],
    [-3.456, -3.46],
    [-3.455, -3.45],
    [0.005, 0.01],
    [-0.005, 0],
    [1.234, 1.23],
    [12, 12],
  ])("%s → %s", (gain, expected) => {
    expect(roundGain(gain)).toBe(expected);
  });
});

describe("resampleGains", () => {
  it.each([
    { name: "log interpolation between and flat beyond", f: [100, 1000], g: [0, 10], t: [316.2277, 50, 5000], want: [5, 0, 10] },
    { name: "source lists of different lengths", f: [100, 1000], g: [0], t: [100, 500], want: [0, 0] },
    { name: "one source frequency", f: [100], g: [6], t: [100, 500], want: [0, 0] },
    { name: "a pair with frequency 0 leaves one pair", f: [0, 1000], g: [3, -4], t: [20, 1000, 20000], want: [-4, -4, -4] },
    { name: "no usable pair", f: [0, -5], g: [3, -4], t: [20, 100], want: [0, 0] },
    { name: "unsorted sources", f: [1000, 100], g: [10, 0], t: [316.2277], want: [5] },
    { name: "equal frequencies: the first in source order", f: [100, 100, 1000], g: [4, 8, 0], t: [100], want: [4] },
    { name: "a target that is not a number", f: [100, 1000], g: [0, 10], t: [Number.NaN, 1000], want: [0, 10] },
    { name: "non-finite gain drops its pair", f: [100, 500, 1000], g: [0, Number.POSITIVE_INFINITY, 10], t: [316.2277], want: [5] },
    { name: "clamped and rounded", f: [100, 1000], g: [20, -3.456], t: [100, 1000], want: [12, -3.46] },
  ])("$name", ({ f, g, t, want }) => {
    expect(resampleGains(f, g, t)).toEqual(want);
  });

  it("gives the default curve on the 15 bands", () => {
    expect(resampleGains(ISO_31_BANDS, DEFAULT_EQ_CURVE, BANDS_15)).toEqual([
      -3, -2.8, -2.5, -2.2, -1.8, -1.5, -1.2, -0.6, 0.2, 1.1, 1.4, 1.1, 0.6, 0, -0.8,
    ]);
  });

  it("gives the default curve on the variable bands", () => {
    const gains = resampleGains(ISO_31_BANDS, DEFAULT_EQ_CURVE, VARIABLE_BANDS);
    expect(gains.slice(0, 6)).toEqual([-3, -3, -3, -3, -2.99, -2.9]);
    expect(gains[VARIABLE_BANDS.indexOf(1002.4)]).toBe(0.21);
    expect(gains[VARIABLE_BANDS.indexOf(17825)]).toBe(-0.8);
    expect(gains[60]).toBe(-0.8);
  });
});

describe("band sets", () => {
  it("VARIABLE_BANDS are the listed 61 points", () => {
    expect(VARIABLE_BANDS).toEqual(VARIABLE_LISTED);
  });
});

describe("readEngineSettings", () => {
  it.each([
    ["not an object", null],
    ["an array", [1, 2]],
    ["one gain", stored({ eqGains: [1], eqFrequencies: [100] })],
    ["257 gains", stored({ eqGains: Array(257).fill(0), eqFrequencies: [] })],
    ["a gain written as text", stored({ eqGains: [1, "2"] })],
    ["a missing preampDb", { eqGains: [1, 2], eqFrequencies: [100, 1000] }],
    ["preampDb as text", stored({ preampDb: "0" })],
    ["12 gains, one frequency 0", stored({ eqGains: Array(12).fill(1), eqFrequencies: [0, ...ISO_31_BANDS.slice(0, 11)] })],
    ["3 gains without frequencies", { eqGains: [1, 2, 3], preampDb: 0 }],
  ])("rejects %s", (_name, value) => {
    expect(readEngineSettings(value)).toBeNull();
  });

  it("accepts 31 gains without frequencies on the ISO bands", () => {
    const read = readEngineSettings({ eqGains: Array(31).fill(2.5), preampDb: 0 });
    expect(read?.eqFrequencies).toEqual(ISO_31_BANDS);
    expect(read?.eqGains).toEqual(Array(31).fill(2.5));
  });

  it("carries 10 gains without frequencies onto the ISO bands", () => {
    const read = readEngineSettings({ eqGains: Array(10).fill(3), preampDb: 0 });
    expect(read?.eqFrequencies).toEqual(ISO_31_BANDS);
    expect(read?.eqGains).toEqual(Array(31).fill(3));
  });

  it("keeps its own frequencies unsorted, rounds and clamps the gains", () => {
    const read = readEngineSettings(stored({ eqFrequencies: [1000, 5, 40000], eqGains: [-3.456, 20, 1] }));
    expect(read?.eqFrequencies).toEqual([1000, 5, 40000]);
    expect(read?.eqGains).toEqual([-3.46, 12, 1]);
  });

  it.each([
    ["compressorRatio", 50, "compressorRatio", 20],
    ["compressorThresholdDb", -100, "compressorThresholdDb", -60],
    ["gateHoldMs", "5", "gateHoldMs", 2],
    ["outputGainDb", 30, "outputGainDb", 24],
    ["compressorMix", 1.5, "compressorMix", 1],
    ["eqEnabled", "no", "eqEnabled", true],
    ["eqEnabled", false, "eqEnabled", false],
    ["outputGainEnabled", 0, "outputGainEnabled", true],
    ["compressorEnabled", 1, "compressorEnabled", true],
    ["compressorEnabled", "", "compressorEnabled", false],
    ["gateEnabled", {}, "gateEnabled", true],
    ["preampDb", 6, "preampDb", 0],
    ["bypass", true, "bypass", false],
    ["limiterEnabled", false, "limiterEnabled", true],
    ["limiterCeilingDb", -6, "limiterCeilingDb", -1],
  ])("%s given %j reads %s as %j", (key, value, readKey, expected) => {
    const read = readEngineSettings(stored({ [key]: value })) as unknown as Record<string, unknown>;
    expect(read[readKey]).toEqual(expected);
  });

  it("gives exactly the 23 keys, with defaults for absent numbers", () => {
    const read = readEngineSettings(stored({ extra: 1, compressorSidechainHz: 90 }));
    expect(Object.keys(read ?? {}).sort()).toEqual(Object.keys(freshEngineSettings()).sort());
    expect(Object.keys(read ?? {})).toHaveLength(23);
    expect(read).toMatchObject({ ...COMPRESSOR_DEFAULTS, ...GATE_DEFAULTS, outputGainDb: 0, eqEnabled: true, compressorEnabled: false });
  });

  it("loads the fresh settings from nothing, from bad JSON and from refused settings", () => {
    expect(loadEngineSettings()).toEqual(freshEngineSettings());
    localStorage.setItem("zorvelin.audio-engine.settings.v1", "{not json");
    expect(loadEngineSettings()).toEqual(freshEngineSettings());
    localStorage.setItem("zorvelin.audio-engine.settings.v1", JSON.stringify({ eqGains: [1] }));
    expect(loadEngineSettings()).toEqual(freshEngineSettings());
    localStorage.setItem("zorvelin.audio-engine.settings.v1", JSON.stringify(stored({ gateEnabled: true })));
    expect(loadEngineSettings().gateEnabled).toBe(true);
  });
});

describe("fresh settings and the start", () => {
  it("first start: variable mode, 61 points of the default curve, every block off", () => {
    const state = ops.startEqState();
    expect(state.mode).toBe("custom");
    expect(state.settings.eqFrequencies).toEqual(VARIABLE_LISTED);
    expect(state.settings.eqGains).toEqual(resampleGains(ISO_31_BANDS, DEFAULT_EQ_CURVE, VARIABLE_BANDS));
    expect(state.settings).toMatchObject({ eqEnabled: false, compressorEnabled: false, gateEnabled: false, outputGainEnabled: false });
    expect(state.settings).toMatchObject({ preampDb: 0, bypass: false, limiterEnabled: true, limiterCeilingDb: -1 });
  });

  it("a stored profile is taken when valid and replaced by the default otherwise", () => {
    localStorage.setItem(
      "zorvelin.audio-engine.profiles.v1",
      JSON.stringify({
        "15": { frequencies: [100, 1000], gains: [1, 2] },
        "31": { frequencies: [100], gains: [1] },
        custom: { frequencies: [100, 0, 1000], gains: [1, 2, 3] },
      }),
    );
    const settings = freshEngineSettings();
    const profiles = loadEqProfiles(settings);
    const defaults = defaultEqProfiles(settings);
    expect(profiles["15"]).toEqual({ frequencies: [100, 1000], gains: [1, 2] });
    expect(profiles["31"]).toEqual(defaults["31"]);
    expect(profiles.custom).toEqual(defaults.custom);
  });

  it("a stored gain that is not a number is taken from its neighbours", () => {
    localStorage.setItem("zorvelin.audio-engine.profiles.v1", JSON.stringify({ custom: { frequencies: [100, 200, 400], gains: [2, "x", 4] } }));
    expect(loadEqProfiles(freshEngineSettings()).custom.gains).toEqual([2, 3, 4]);
  });

  it("a curve left in the 31-band mode is found there again after a restart", () => {
    let state = ops.switchEqMode(ops.startEqState(), "31");
    state = ops.setBandGain(state, 4, 7.5);
    localStorage.setItem("zorvelin.audio-engine.profiles.v1", JSON.stringify(state.profiles));
    localStorage.setItem("zorvelin.audio-engine.settings.v1", JSON.stringify(state.settings));
    const restarted = ops.startEqState();
    expect(restarted.mode).toBe("custom");
    const back = ops.switchEqMode(restarted, "31");
    expect(back.settings.eqGains).toEqual(state.settings.eqGains);
    expect(back.settings.eqFrequencies).toEqual(ISO_31_BANDS);
  });
});

const curveState = (frequencies: number[], gains: number[]): ops.EqState =>
  ops.syncProfile({
    mode: "custom",
    profiles: defaultEqProfiles(freshEngineSettings()),
    settings: { ...freshEngineSettings(), eqFrequencies: frequencies, eqGains: gains },
  });

describe("band operations", () => {
  const curve = (s: ops.EqState) => [s.settings.eqFrequencies, s.settings.eqGains];

  it.each([
    { name: "setBandGain sets without clamping", run: (s: ops.EqState) => ops.setBandGain(s, 1, 15), want: [[100, 1000, 5000], [0, 15, 2]] },
    { name: "moveBand past a neighbour re-sorts", run: (s: ops.EqState) => ops.moveBand(s, 0, 2000, 3), want: [[1000, 2000, 5000], [1, 3, 2]] },
    { name: "moveBand holds 20 Hz and +12 dB", run: (s: ops.EqState) => ops.moveBand(s, 1, 5, 20), want: [[20, 100, 5000], [12, 0, 2]] },
    { name: "moveBand holds 20000 Hz and -12 dB", run: (s: ops.EqState) => ops.moveBand(s, 0, 90000, -40), want: [[1000, 5000, 20000], [1, 2, -12]] },
    { name: "addBand sorts the new point in", run: (s: ops.EqState) => ops.addBand(s, 300, -2.5), want: [[100, 300, 1000, 5000], [0, -2.5, 1, 2]] },
    { name: "addBand holds its point to the ranges", run: (s: ops.EqState) => ops.addBand(s, 1, 99), want: [[20, 100, 1000, 5000], [12, 0, 1, 2]] },
    { name: "removeBand removes from both lists", run: (s: ops.EqState) => ops.removeBand(s, 1), want: [[100, 5000], [0, 2]] },
  ])("$name", ({ run, want }) => {
    const before = curveState([100, 1000, 5000], [0, 1, 2]);
    const after = run(before);
    expect(curve(after)).toEqual(want);
    expect(after.profiles.custom).toEqual({ frequencies: want[0], gains: want[1] });
    expect(before.settings.eqFrequencies).toEqual([100, 1000, 5000]);
  });

  it("addBand stops at 256 points and removeBand at 2", () => {
    const full = curveState(Array.from({ length: 256 }, (_, i) => 20 + i), Array(256).fill(0));
    expect(ops.addBand(full, 500, 1).settings.eqFrequencies).toHaveLength(256);
    const two = curveState([100, 1000], [0, 1]);
    expect(curve(ops.removeBand(two, 0))).toEqual([[100, 1000], [0, 1]]);
  });

  it("resetEq puts the default curve on the current frequencies and turns the equaliser on", () => {
    const state = curveState([...BANDS_15], Array(15).fill(5));
    const reset = ops.resetEq({ ...state, settings: { ...state.settings, preampDb: 3, eqEnabled: false, gateEnabled: true } });
    expect(reset.settings.eqFrequencies).toEqual(BANDS_15);
    expect(reset.settings.eqGains).toEqual([-3, -2.8, -2.5, -2.2, -1.8, -1.5, -1.2, -0.6, 0.2, 1.1, 1.4, 1.1, 0.6, 0, -0.8]);
    expect(reset.settings).toMatchObject({ preampDb: 0, eqEnabled: true, gateEnabled: true });
  });
});

describe("switchEqMode", () => {
  it("to the current mode changes nothing", () => {
    const state = ops.startEqState();
    expect(ops.switchEqMode(state, "custom")).toBe(state);
  });

  it("keeps each mode's curve and turns the equaliser on", () => {
    let state = ops.startEqState();
    state = ops.moveBand(state, 10, 70, 6);
    const variableCurve = state.settings.eqGains;
    state = ops.switchEqMode(state, "15");
    expect(state.settings.eqFrequencies).toEqual(BANDS_15);
    expect(state.settings.eqEnabled).toBe(true);
    state = ops.setBandGain(state, 0, -9);
    state = ops.switchEqMode(state, "custom");
    expect(state.settings.eqGains).toEqual(variableCurve);
    state = ops.switchEqMode(state, "15");
    expect(state.settings.eqGains[0]).toBe(-9);
  });
});

describe("settingsFromPreset", () => {
  const current = () => ({ ...freshEngineSettings(), compressorEnabled: true, compressorRatio: 9, eqFrequencies: [...VARIABLE_BANDS], eqGains: Array(61).fill(1) });

  it("a 15-band preset picks mode 15 and defaults the processing it does not name", () => {
    const { settings, mode } = ops.settingsFromPreset({ eqFrequencies: [...BANDS_15], eqGains: Array(15).fill(2), preampDb: 5 }, current());
    expect(mode).toBe("15");
    expect(settings).toMatchObject({ ...COMPRESSOR_DEFAULTS, ...GATE_DEFAULTS, eqEnabled: true, outputGainEnabled: true, compressorEnabled: false, gateEnabled: false, outputGainDb: 0, preampDb: 0 });
    expect(settings.eqGains).toEqual(Array(15).fill(2));
  });

  it("ten gains without frequencies keep the mode and land on the current frequencies", () => {
    const { settings, mode } = ops.settingsFromPreset({ eqGains: Array(10).fill(-2) }, current());
    expect(mode).toBeNull();
    expect(settings.eqFrequencies).toEqual(VARIABLE_BANDS);
    expect(settings.eqGains).toEqual(Array(61).fill(-2));
  });

  it("61 frequencies pick the variable mode; values are taken unclamped, other keys carried", () => {
    const { settings, mode } = ops.settingsFromPreset(
      { eqFrequencies: [...VARIABLE_BANDS], eqGains: Array(61).fill(0), compressorRatio: 50, gateEnabled: true, note: "x" },
      current(),
    );
    expect(mode).toBe("custom");
    expect(settings).toMatchObject({ compressorRatio: 50, gateEnabled: true, note: "x" });
  });

  it("31 frequencies pick mode 31", () => {
    expect(ops.settingsFromPreset({ eqFrequencies: [...ISO_31_BANDS], eqGains: Array(31).fill(0) }, current()).mode).toBe("31");
  });

  it("BANDS_10 is the source of gains without frequencies", () => {
    const { settings } = ops.settingsFromPreset({ eqGains: [0, 0, 0, 0, 0, 10, 10, 10, 10, 10] }, { ...current(), eqFrequencies: [...BANDS_10] });
    expect(settings.eqGains).toEqual([0, 0, 0, 0, 0, 10, 10, 10, 10, 10]);
  });
});
