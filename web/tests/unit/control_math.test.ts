// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatBandLabel } from "../../src/controls/control_math";
import {
  frequencyToX,
  gainToY,
  interpolatedGain,
  labelledNodes,
  nearestNode,
  nodeAt,
  pointerFrequency,
  pointerGain,
  readoutText,
} from "../../src/controls/curve_math";
import { dragKnobValue, entryText, knobAngle, readEntry, snapKnobValue } from "../../src/controls/knob_math";
import { VARIABLE_BANDS } from "../../src/engine/eq_bands";
import {
  COMPRESSOR_ADVANCED_KNOBS,
  COMPRESSOR_KNOBS,
  GATE_ADVANCED_KNOBS,
  OUTPUT_GAIN_KNOB,
} from "../../src/engine/knob_specs";

describe("formatBandLabel", () => {
  it.each([
    [1000, "1k"],
    [16000, "16k"],
    [20000, "20k"],
    [1250, "1.3k"],
    [3150, "3.1k"],
    [12500, "12.5k"],
    [5023.8, "5.0k"],
    [12619.1, "12.6k"],
    [31.5, "31.5"],
    [63, "63"],
    [22.4, "22.4"],
  ])("%d Hz → %s", (f, label) => {
    expect(formatBandLabel(f)).toBe(label);
  });
});

describe("curve plot", () => {
  const ends = [20, 20000];
  it.each([
    [102, 0],
    [14, 12],
    [0, 12],
    [190, -12],
    [220, -12],
    [106, -0.5],
  ])("a pointer at y %d gives %d dB", (y, gain) => {
    expect(pointerGain(y)).toBe(gain);
  });
  it("the middle of a 20 Hz to 20 kHz axis is 632.5 Hz", () => {
    expect(pointerFrequency(360, ends)).toBe(632.5);
  });
  it("maps the ends of the axis to the plot's edges", () => {
    expect(frequencyToX(20, ends)).toBe(18);
    expect(frequencyToX(20000, ends)).toBe(702);
    expect(frequencyToX(5, ends)).toBe(18);
    expect(gainToY(0)).toBe(102);
  });
  it("picks the nearest node, ties to the lower index", () => {
    expect(nearestNode(360, [20, 20000])).toBe(0);
    expect(nearestNode(700, [20, 1000, 20000])).toBe(2);
  });
  // The starting 61 points lie 11.4 units apart, closer than a handle is wide.
  const spacing = 684 / 60;
  it.each([
    ["on node 30 finds it", 18 + 30 * spacing, 102, 30],
    ["10 dB above node 30 finds none", 18 + 30 * spacing, 102 - (10 / 24) * 176, -1],
    ["between nodes 30 and 31, 10 units up, finds none", 18 + 30.5 * spacing, 92, -1],
    ["just inside the handle of node 30, above it, finds it", 18 + 30 * spacing, 102 - 10.9, 30],
    ["just outside the handle of node 30, above it, finds none", 18 + 30 * spacing, 102 - 11, -1],
    ["inside two handles, closer to node 31, finds node 31", 18 + 30.6 * spacing, 102, 31],
  ])("a double-click %s", (_, x, y, node) => {
    expect(
      nodeAt(
        x,
        y,
        VARIABLE_BANDS,
        VARIABLE_BANDS.map(() => 0),
      ),
    ).toBe(node);
  });
  it("finds a node where it is drawn: at its gain, held to the plot", () => {
    expect(nodeAt(360, gainToY(6), ends, [6, 6])).toBe(-1);
    expect(nodeAt(18, gainToY(6), ends, [6, 6])).toBe(0);
    expect(nodeAt(702, 14, ends, [0, 20])).toBe(1);
  });
  it("interpolates in log frequency and holds beyond the ends", () => {
    expect(interpolatedGain(316.2278, [100, 1000], [0, 10])).toBeCloseTo(5, 4);
    expect(interpolatedGain(50, [100, 1000], [3, 10])).toBe(3);
    expect(interpolatedGain(5000, [100, 1000], [3, 10])).toBe(10);
    expect(interpolatedGain(500, [], [])).toBe(0);
  });
  it("labels nine of the 61 starting points", () => {
    const labels = labelledNodes(61).map((i) => formatBandLabel(VARIABLE_BANDS[i]));
    expect(labels).toEqual(["20", "50.2", "126.2", "317", "796.2", "2k", "5.0k", "12.6k", "20k"]);
  });
  it.each([
    [null, "可变 · 61 点 · ±12 dB"],
    [7, "可变 · 61 点 · ±12 dB"],
    [0, "31.7 Hz · -3.0 dB"],
    [1, "1.002 kHz · +0.2 dB"],
    [2, "20.000 kHz · 0.0 dB"],
  ])("readout of node %j", (node, text) => {
    expect(readoutText(node, [31.7, 1002.4, 20000], [-3, 0.21, 0], "可变 · 61 点")).toBe(text);
  });
});

describe("knob maths", () => {
  const gain = { min: -24, max: 24, step: 0.5 };
  it.each([
    [45, false, 12],
    [45, true, 2.5],
    [-400, false, -24],
  ])("%d px up from 0 (shift %s) sets %d", (px, shift, value) => {
    expect(dragKnobValue(0, 500, 500 - px, gain, shift)).toBe(value);
  });
  it.each([
    [0.255, { min: 0.05, max: 200, step: 0.05 }, 0.25],
    [209.2, { min: 10, max: 2000, step: 1 }, 209],
    [30, gain, 24],
    [0.1 + 0.2, { min: 0, max: 1, step: 0.1 }, 0.3],
    [-0.25, gain, 0],
  ])("snaps %d to %d", (value, range, snapped) => {
    expect(snapKnobValue(value, range)).toBe(snapped);
  });
  it("turns from -135° to +135° over the range", () => {
    expect(knobAngle(-24, gain)).toBe(-135);
    expect(knobAngle(0, gain)).toBe(0);
    expect(knobAngle(99, gain)).toBe(135);
    expect(knobAngle(3, { min: 3, max: 3 })).toBe(-135);
  });
  it.each([
    [-18, 1, "-18"],
    [1, 100, "100"],
    [0.255, 1, "0.26"],
  ])("entry of %d × %d reads %s", (shown, scale, text) => {
    expect(entryText(shown, scale)).toBe(text);
  });
  it.each([
    ["50", 100, 0.5],
    ["1,5", 1, 1.5],
    ["abc", 1, null],
    ["", 1, null],
  ])("typed %j with scale %d gives %j", (text, scale, value) => {
    expect(readEntry(text, scale)).toBe(value);
  });
});

describe("knob formats", () => {
  const format = (specs: readonly { key: string; format: (v: number) => string }[], key: string, v: number) =>
    specs.find((s) => s.key === key)!.format(v);
  it.each([
    [COMPRESSOR_KNOBS, "compressorThresholdDb", -18, "-18.0 dB"],
    [COMPRESSOR_KNOBS, "compressorWetGainDb", 3, "+3.0 dB"],
    [COMPRESSOR_KNOBS, "compressorWetGainDb", 0, "0.0 dB"],
    [COMPRESSOR_ADVANCED_KNOBS, "compressorRatio", 4, "4.0:1"],
    [COMPRESSOR_ADVANCED_KNOBS, "compressorAttackMs", 0.255, "0.26 ms"],
    [COMPRESSOR_ADVANCED_KNOBS, "compressorReleaseMs", 209.2, "209 ms"],
    [COMPRESSOR_ADVANCED_KNOBS, "compressorReleaseMs", 209.5, "210 ms"],
    [COMPRESSOR_ADVANCED_KNOBS, "compressorMix", 1, "100 %"],
    [GATE_ADVANCED_KNOBS, "gateAttackMs", 18, "18.0 ms"],
    [[OUTPUT_GAIN_KNOB], "outputGainDb", -2.5, "-2.5 dB"],
  ] as const)("%#: %s %d → %s", (specs, key, value, text) => {
    expect(format(specs, key, value)).toBe(text);
  });
});
