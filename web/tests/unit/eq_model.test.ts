// @vitest-environment node
import { describe, expect, it } from "vitest";
import { BANDS_15, ISO_31_BANDS, VARIABLE_BANDS, DEFAULT_EQ_CURVE } from "../../src/engine/eq_bands";
import { freshEngineSettings, readEngineSettings } from "../../src/engine/engine_settings";
import {
  addBand,
  moveBand,
  parseStoredSettings,
  readEqProfiles,
  removeBand,
  resetEq,
  settingsFromPreset,
  startEqState,
  switchEqMode,
} from "../../src/engine/eq_model";
import { resampleGains, roundGain } from "../../src/engine/resample";

describe("roundGain", () => {
  it.each([
    [-3.456, -3.46],
    [-3.455, -3.45],
    [0.125, 0.13],
    [15, 12],
    [-12.004, -12],
    [2.994999, 2.99],
  ])("%d → %d", (gain, rounded) => {
    expect(roundGain(gain)).toBe(rounded);
  });
});

describe("resampleGains", () => {
  const cases: [string, number[], number[], number[], number[]][] = [
    ["log-linear between points, flat beyond", [100, 1000], [0, 10], [316.2277, 50, 5000], [5, 0, 10]],
    ["lists of different lengths give zeros", [100, 1000, 2000], [0, 10], [100, 500], [0, 0]],
    ["one source frequency gives zeros", [100], [5], [100, 500], [0, 0]],
    [
      "a pair at 0 Hz is dropped, the other holds everywhere",
      [0, 1000],
      [4, -3.333],
      [20, 1000, 20000],
      [-3.33, -3.33, -3.33],
    ],
    ["unsorted sources are sorted", [1000, 100], [10, 0], [316.2277], [5]],
    ["equal frequencies: the first in source order wins", [100, 100, 1000], [3, 6, 0], [100], [3]],
    ["a target that is not a number gets 0", [100, 1000], [1, 2], [Number.NaN], [0]],
  ];
  it.each(cases)("%s", (_name, freqs, gains, targets, expected) => {
    expect(resampleGains(freqs, gains, targets)).toEqual(expected);
  });

  it("gives the default curve on the 15 bands", () => {
    expect(resampleGains(ISO_31_BANDS, DEFAULT_EQ_CURVE, BANDS_15)).toEqual([
      -3, -2.8, -2.5, -2.2, -1.8, -1.5, -1.2, -0.6, 0.2, 1.1, 1.4, 1.1, 0.6, 0, -0.8,
    ]);
  });

  it("gives the default curve on the variable bands", () => {
    const curve = resampleGains(ISO_31_BANDS, DEFAULT_EQ_CURVE, VARIABLE_BANDS);
    expect(curve.slice(0, 6)).toEqual([-3, -3, -3, -3, -2.99, -2.9]);
    expect(curve[VARIABLE_BANDS.indexOf(1002.4)]).toBe(0.21);
    expect(curve[VARIABLE_BANDS.indexOf(17825)]).toBe(-0.8);
    expect(curve[VARIABLE_BANDS.indexOf(20000)]).toBe(-0.8);
  });
});

describe("band sets", () => {
  it("has the 61 variable points twenty a decade", () => {
    expect(VARIABLE_BANDS).toEqual([
      20, 22.4, 25.2, 28.3, 31.7, 35.6, 39.9, 44.8, 50.2, 56.4, 63.2, 71, 79.6, 89.3, 100.2, 112.5, 126.2, 141.6, 158.9,
      178.3, 200, 224.4, 251.8, 282.5, 317, 355.7, 399.1, 447.7, 502.4, 563.7, 632.5, 709.6, 796.2, 893.4, 1002.4,
      1124.7, 1261.9, 1415.9, 1588.7, 1782.5, 2000, 2244, 2517.9, 2825.1, 3169.8, 3556.6, 3990.5, 4477.4, 5023.8,
      5636.8, 6324.6, 7096.3, 7962.1, 8933.7, 10023.7, 11246.8, 12619.1, 14158.9, 15886.6, 17825, 20000,
    ]);
  });
});

describe("readEngineSettings", () => {
  const base = { eqGains: new Array(31).fill(1), preampDb: 0 };
  const rejected: [string, unknown][] = [
    ["null", null],
    ["an array", [1, 2]],
    ["one gain", { ...base, eqGains: [1] }],
    [
      "257 gains",
      { ...base, eqGains: new Array(257).fill(0), eqFrequencies: new Array(257).fill(0).map((_, i) => 20 + i) },
    ],
    ["a gain written as text", { ...base, eqGains: [...new Array(30).fill(0), "1"] }],
    ["a missing preampDb", { eqGains: base.eqGains }],
    [
      "12 gains with a 0 among 12 frequencies",
      {
        ...base,
        eqGains: new Array(12).fill(0),
        eqFrequencies: [0, ...new Array(11).fill(0).map((_, i) => 100 * (i + 1))],
      },
    ],
    ["20 gains without frequencies", { ...base, eqGains: new Array(20).fill(0) }],
    // JSON reads 1e999 as Infinity, which the engine refuses as a frequency.
    ["a frequency beyond any number", JSON.parse('{"eqGains":[1,2],"eqFrequencies":[100,1e999],"preampDb":0}')],
  ];
  it.each(rejected)("rejects %s", (_name, value) => {
    expect(readEngineSettings(value)).toBeNull();
  });

  it("takes 31 gains without frequencies as the ISO bands", () => {
    const read = readEngineSettings({ ...base, eqGains: new Array(31).fill(13) })!;
    expect(read.eqFrequencies).toEqual(ISO_31_BANDS);
    expect(read.eqGains).toEqual(new Array(31).fill(12));
  });

  it("carries ten gains onto the 31 ISO bands", () => {
    const read = readEngineSettings({ ...base, eqGains: new Array(10).fill(3) })!;
    expect(read.eqFrequencies).toEqual(ISO_31_BANDS);
    expect(read.eqGains).toEqual(new Array(31).fill(3));
  });

  it.each([
    ["compressorRatio", 50, "compressorRatio", 20],
    ["compressorRatio", "8", "compressorRatio", 4],
    ["gateThresholdDb", -100, "gateThresholdDb", -80],
    ["eqEnabled", "no", "eqEnabled", true],
    ["eqEnabled", false, "eqEnabled", false],
    ["outputGainEnabled", 0, "outputGainEnabled", true],
    ["compressorEnabled", 1, "compressorEnabled", true],
    ["compressorEnabled", "", "compressorEnabled", false],
    ["gateEnabled", {}, "gateEnabled", true],
    ["preampDb", 6, "preampDb", 0],
    ["limiterCeilingDb", -6, "limiterCeilingDb", -1],
    ["bypass", true, "bypass", false],
  ])("%s = %j gives %s = %j", (key, value, readKey, expected) => {
    const read = readEngineSettings({ ...base, [key]: value })!;
    expect(read[readKey as keyof typeof read]).toEqual(expected);
  });

  it("keeps its own frequencies unsorted and drops foreign keys", () => {
    const read = readEngineSettings({ ...base, eqGains: [1, 2, 3], eqFrequencies: [1000, 100, 30000], extra: 1 })!;
    expect(read.eqFrequencies).toEqual([1000, 100, 30000]);
    expect(read.eqGains).toEqual([1, 2, 3]);
    expect(Object.keys(read).sort()).toEqual(Object.keys(freshEngineSettings()).sort());
    expect(Object.keys(read)).toHaveLength(23);
  });
});

describe("start of the panel", () => {
  it("first start: variable mode, 61 points, every block off", () => {
    const state = startEqState(parseStoredSettings(null), null);
    expect(state.mode).toBe("custom");
    expect(state.settings.eqFrequencies).toEqual(VARIABLE_BANDS);
    expect(state.settings.eqGains).toHaveLength(61);
    expect([
      state.settings.eqEnabled,
      state.settings.compressorEnabled,
      state.settings.gateEnabled,
      state.settings.outputGainEnabled,
    ]).toEqual([false, false, false, false]);
  });

  it("unreadable stored settings give the fresh ones", () => {
    expect(parseStoredSettings("{oops")).toEqual(freshEngineSettings());
    expect(parseStoredSettings('{"eqGains":[1]}')).toEqual(freshEngineSettings());
  });

  it("a curve left in the 31-band mode is found there again after a restart", () => {
    let state = startEqState(freshEngineSettings(), null);
    state = switchEqMode(state, "31");
    state = { ...state, settings: { ...state.settings, eqGains: state.settings.eqGains.map((_, i) => (i % 3) - 1) } };
    const storedProfiles = JSON.parse(
      JSON.stringify({
        ...state.profiles,
        "31": { frequencies: state.settings.eqFrequencies, gains: state.settings.eqGains },
      }),
    );
    const restarted = startEqState(state.settings, storedProfiles);
    expect(restarted.mode).toBe("custom");
    const back = switchEqMode(restarted, "31");
    expect(back.settings.eqGains).toEqual(state.settings.eqGains);
  });

  it("keeps defaults for unusable stored profile entries and interpolates over bad gains", () => {
    const settings = freshEngineSettings();
    const profiles = readEqProfiles(
      {
        "15": { frequencies: [100], gains: [1] },
        "31": { frequencies: [100, 1000, 10000], gains: [0, "x", 10] },
        custom: { frequencies: [100, -5], gains: [1, 2] },
      },
      settings,
    );
    expect(profiles["15"].frequencies).toEqual(BANDS_15);
    expect(profiles["31"]).toEqual({ frequencies: [100, 1000, 10000], gains: [0, 5, 10] });
    expect(profiles.custom.frequencies).toEqual(VARIABLE_BANDS);
  });
});

describe("stored profiles beyond any number", () => {
  it("a frequency JSON reads as Infinity keeps the default entry", () => {
    const settings = freshEngineSettings();
    const profiles = readEqProfiles(JSON.parse('{"15": {"frequencies": [100, 1e999], "gains": [1, 2]}}'), settings);
    expect(profiles["15"].frequencies).toEqual(BANDS_15);
  });
});

describe("band operations", () => {
  const two = { ...freshEngineSettings(), eqFrequencies: [100, 1000], eqGains: [1, 2] };
  it("moveBand past a neighbour swaps their order", () => {
    expect(moveBand({ ...two, eqFrequencies: [100, 1000, 5000], eqGains: [1, 2, 3] }, 0, 2000, 4)).toMatchObject({
      eqFrequencies: [1000, 2000, 5000],
      eqGains: [2, 4, 3],
    });
  });
  it("moveBand holds 5 Hz and +20 dB to 20 Hz and +12 dB", () => {
    expect(moveBand(two, 1, 5, 20)).toMatchObject({ eqFrequencies: [20, 100], eqGains: [12, 1] });
  });
  it("addBand inserts in order and stops at 256 points", () => {
    expect(addBand(two, 500, -20)).toMatchObject({ eqFrequencies: [100, 500, 1000], eqGains: [1, -12, 2] });
    const full = {
      ...two,
      eqFrequencies: new Array(256).fill(0).map((_, i) => 20 + i),
      eqGains: new Array(256).fill(0),
    };
    expect(addBand(full, 500, 1)).toBe(full);
  });
  it("removeBand stops at 2 points", () => {
    expect(removeBand(two, 0)).toBe(two);
    expect(removeBand({ ...two, eqFrequencies: [1, 2, 3], eqGains: [4, 5, 6] }, 1)).toMatchObject({
      eqFrequencies: [1, 3],
      eqGains: [4, 6],
    });
  });
  it("resetEq puts the default curve on the current frequencies and turns the equaliser on", () => {
    const reset = resetEq({ ...two, eqEnabled: false, eqFrequencies: [...BANDS_15], eqGains: new Array(15).fill(5) });
    expect(reset.eqGains).toEqual([-3, -2.8, -2.5, -2.2, -1.8, -1.5, -1.2, -0.6, 0.2, 1.1, 1.4, 1.1, 0.6, 0, -0.8]);
    expect(reset.eqEnabled).toBe(true);
  });
  it("switchEqMode to the current mode changes nothing", () => {
    const state = startEqState(freshEngineSettings(), null);
    expect(switchEqMode(state, "custom")).toBe(state);
  });
});

describe("settingsFromPreset", () => {
  const current = { ...freshEngineSettings(), compressorEnabled: true, compressorRatio: 9 };
  it("a 15-band preset switches to 15 bands with the equaliser and gain on", () => {
    const { settings, mode } = settingsFromPreset(
      { eqFrequencies: [...BANDS_15], eqGains: new Array(15).fill(1), preampDb: 0 },
      current,
    );
    expect(mode).toBe("15");
    expect(settings).toMatchObject({
      eqEnabled: true,
      outputGainEnabled: true,
      compressorEnabled: false,
      gateEnabled: false,
      compressorRatio: 4,
      outputGainDb: 0,
    });
    expect(settings.eqGains).toEqual(new Array(15).fill(1));
  });
  it("ten gains without frequencies keep the mode and land on the current frequencies", () => {
    const { settings, mode } = settingsFromPreset({ eqGains: new Array(10).fill(-2) }, current);
    expect(mode).toBeNull();
    expect(settings.eqFrequencies).toEqual(ISO_31_BANDS);
    expect(settings.eqGains).toEqual(new Array(31).fill(-2));
  });
  it("61 points switch to the variable mode and forced keys are forced", () => {
    const { settings, mode } = settingsFromPreset(
      { eqFrequencies: [...VARIABLE_BANDS], eqGains: new Array(61).fill(0), preampDb: 5, bypass: true },
      current,
    );
    expect(mode).toBe("custom");
    expect(settings).toMatchObject({ preampDb: 0, bypass: false, limiterEnabled: true, limiterCeilingDb: -1 });
  });
});
