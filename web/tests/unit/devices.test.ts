// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  automaticRender,
  chooseRender,
  keepCableInputs,
  matchesAudioService,
  shownOutputs,
  statusLine,
} from "../../src/engine/devices";

const list = (outputs: string[], defaultOutput: string | null = null, inputs: string[] = []) => ({
  inputs,
  outputs,
  defaultInput: null,
  defaultOutput,
});

describe("device choice", () => {
  it("keeps only the cable's capture side", () => {
    const kept = keepCableInputs(
      list([], null, [
        "Microphone (Realtek)",
        "CABLE Output (VB-Audio Virtual Cable)",
        "澜岑 虚拟输入",
        "ZORVELIN In",
        "Line In",
      ]),
    );
    expect(kept.inputs).toEqual(["CABLE Output (VB-Audio Virtual Cable)", "澜岑 虚拟输入", "ZORVELIN In"]);
  });
  const CABLE = "CABLE Input (VB-Audio Virtual Cable)";
  it.each([
    ["hyperx in any case wins over the default", list(["Speakers", "HyperX Cloud II"], "Speakers"), "HyperX Cloud II"],
    ["else the default output", list(["Speakers", "Headphones"], "Headphones"), "Headphones"],
    ["else the first output", list(["Speakers", "Headphones"]), "Speakers"],
    // While the engine runs the cable is the system's default.
    [
      "a hidden default gives way to the first shown output",
      list([CABLE, "Headphones", "Speakers"], CABLE),
      "Headphones",
    ],
    ["a hidden first output is passed over", list([CABLE, "VB-Audio Point", "Speakers"]), "Speakers"],
    ["a hidden hyperx is passed over", list(["HyperX VB-Audio Mix", "Speakers"], CABLE), "Speakers"],
    [
      "with only hidden outputs, the default among them",
      list([CABLE, "VB-Audio Point"], "VB-Audio Point"),
      "VB-Audio Point",
    ],
    ["with only hidden outputs and no default, the first", list([CABLE, "VB-Audio Point"]), CABLE],
    ["else nothing", list([]), ""],
  ])("%s", (_name, devices, chosen) => {
    expect(chooseRender(devices)).toBe(chosen);
  });
  it.each([
    [
      "the output a running engine plays on is kept",
      list(["HyperX Cloud II", "Headphones"], CABLE),
      "Headphones",
      "Headphones",
    ],
    ["unless the select hides it", list([CABLE, "Headphones"], CABLE), CABLE, "Headphones"],
    ["or it is no longer listed", list(["Speakers", "Headphones"], CABLE), "Gone", "Speakers"],
  ])("%s", (_name, devices, playing, chosen) => {
    expect(chooseRender(devices, playing)).toBe(chosen);
  });
  it.each([
    ["a shown device is kept", "Speakers", list(["Headphones", "Speakers"], CABLE), "Speakers"],
    [
      "a hidden device is replaced by the automatic choice",
      CABLE,
      list([CABLE, "Headphones", "Speakers"], "Speakers"),
      "Speakers",
    ],
    ["a hidden device is kept when nothing else is listed", CABLE, list([CABLE]), CABLE],
    ["no device stays none", "", list(["Speakers"]), ""],
    ["without a list the device is kept", CABLE, null, CABLE],
  ])("automatic render: %s", (_name, current, devices, chosen) => {
    expect(automaticRender(current, devices)).toBe(chosen);
  });
  it("hides cable and VB-Audio outputs from the lists", () => {
    expect(shownOutputs(list(["CABLE Input", "VB-Audio Point", "Speakers", "Cable-free Headset"]))).toEqual([
      "Speakers",
    ]);
    expect(shownOutputs(null)).toEqual([]);
  });
  it.each([
    ["ERROR|IOException: device busy", true],
    ["句柄无效。", true],
    ["ERROR IOException", false],
    ["error|ioexception", false],
    [null, false],
  ])("%j is an audio-service message: %s", (message, expected) => {
    expect(matchesAudioService(message)).toBe(expected);
  });
});

describe("status line", () => {
  const running = { running: true, sampleRate: 48000, channels: 2, bufferFrames: 960, resampleRatio: 1 };
  it.each([
    ["not running", { running: false, sampleRate: 48000 }, "未启动"],
    ["plain", running, "48000 Hz · 2 ch · 缓冲 20 ms · 延迟约 32 ms · 速率 1.000x"],
    [
      "with every fault",
      { ...running, underruns: 3, overruns: 0, xruns: 2, driftDrops: 1, driftInserts: 4, gainReductionDb: 0.06 },
      "48000 Hz · 2 ch · 欠载 3 / 溢出 0 · Xrun 2 · 漂移校正 5 · GR -0.1 dB · 缓冲 20 ms · 延迟约 32 ms · 速率 1.000x",
    ],
    [
      "a gain reduction of 0.05 is not shown",
      { ...running, gainReductionDb: 0.05 },
      "48000 Hz · 2 ch · 缓冲 20 ms · 延迟约 32 ms · 速率 1.000x",
    ],
    [
      "missing rate, channels and ratio",
      { running: true, sampleRate: null, channels: null, bufferFrames: 1200 },
      "48000 Hz · 2 ch · 缓冲 25 ms · 延迟约 37 ms · 速率 1.000x",
    ],
    [
      "a ratio with three decimals",
      { ...running, resampleRatio: 1.0042, sampleRate: 44100, bufferFrames: 441 },
      "44100 Hz · 2 ch · 缓冲 10 ms · 延迟约 22 ms · 速率 1.004x",
    ],
  ])("%s", (_name, status, text) => {
    expect(statusLine(status)).toBe(text);
  });
});
