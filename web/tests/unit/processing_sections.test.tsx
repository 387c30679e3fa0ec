import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { COMPRESSOR_DEFAULTS, type EngineSettings, freshEngineSettings, GATE_DEFAULTS } from "../../src/eq/engine_settings";
import {
  COMPRESSOR_ADVANCED_KNOBS,
  COMPRESSOR_MAIN_KNOBS,
  GATE_ADVANCED_KNOBS,
  GATE_MAIN_KNOBS,
  type KnobSpec,
  OUTPUT_GAIN_KNOB,
} from "../../src/processing/knob_specs";
import { CompressorSection, GainSection, useAdvancedBoxes } from "../../src/processing/ProcessingSections";

const ALL_KNOBS: KnobSpec[] = [...COMPRESSOR_MAIN_KNOBS, ...COMPRESSOR_ADVANCED_KNOBS, ...GATE_MAIN_KNOBS, ...GATE_ADVANCED_KNOBS, OUTPUT_GAIN_KNOB];
const knob = (key: string) => ALL_KNOBS.find((k) => k.key === key) as KnobSpec;

describe("knob display texts", () => {
  it.each([
    ["compressorThresholdDb", -18, "-18.0 dB"],
    ["compressorWetGainDb", 3, "+3.0 dB"],
    ["compressorWetGainDb", 0, "0.0 dB"],
    ["compressorWetGainDb", -2.5, "-2.5 dB"],
    ["compressorRatio", 4, "4.0:1"],
    ["compressorKneeDb", 18, "18.0 dB"],
    ["compressorAttackMs", 0.255, "0.26 ms"],
    ["compressorAttackMs", 0.25, "0.25 ms"],
    ["compressorReleaseMs", 209.2, "209 ms"],
    ["compressorReleaseMs", 209.5, "210 ms"],
    ["compressorMix", 1, "100 %"],
    ["compressorMix", 0.505, "51 %"],
    ["gateThresholdDb", -7, "-7.0 dB"],
    ["gateRangeDb", 2.8, "2.8 dB"],
    ["gateAttackMs", 18, "18.0 ms"],
    ["gateHoldMs", 2, "2 ms"],
    ["gateReleaseMs", 140, "140 ms"],
    ["outputGainDb", 0, "0.0 dB"],
    ["outputGainDb", 1.5, "+1.5 dB"],
  ])("%s at %s shows %s", (key, value, text) => {
    expect(knob(key).format(value)).toBe(text);
  });
});

function Harness({ initial = {}, processingOn = false, section }: { initial?: Partial<EngineSettings>; processingOn?: boolean; section: "compressor" | "gain" }) {
  const [settings, setSettings] = useState<EngineSettings>({ ...freshEngineSettings(), ...initial });
  const advanced = useAdvancedBoxes();
  const props = { settings, processingOn, patchSettings: (patch: Partial<EngineSettings>) => setSettings((s) => ({ ...s, ...patch })) };
  return (
    <>
      {section === "compressor" ? <CompressorSection {...props} {...advanced} /> : <GainSection {...props} />}
      <output data-testid="settings">{JSON.stringify(settings)}</output>
    </>
  );
}

const current = () => JSON.parse(screen.getByTestId("settings").textContent ?? "{}") as EngineSettings;

describe("compressor and noise gate section", () => {
  it("shows the main knobs and the advanced boxes on demand", () => {
    render(<Harness section="compressor" />);
    expect(screen.getAllByRole("slider").map((s) => s.getAttribute("aria-label"))).toEqual([
      "降低枪声 THRESHOLD",
      "提高效果音 WET GAIN",
      "THRESHOLD",
      "RANGE",
    ]);
    const [compressorToggle, gateToggle] = screen.getAllByRole("button", { name: "高级设置" });
    fireEvent.click(compressorToggle);
    expect(compressorToggle).toHaveAttribute("aria-expanded", "true");
    fireEvent.click(gateToggle);
    expect(screen.getAllByRole("slider").map((s) => s.getAttribute("aria-label"))).toEqual([
      "降低枪声 THRESHOLD",
      "提高效果音 WET GAIN",
      "RATIO",
      "KNEE",
      "ATTACK",
      "RELEASE",
      "MIX",
      "THRESHOLD",
      "RANGE",
      "ATTACK",
      "HOLD",
      "RELEASE",
    ]);
    const ratio = screen.getByRole("slider", { name: "RATIO" });
    expect([ratio.getAttribute("aria-valuemin"), ratio.getAttribute("aria-valuemax")]).toEqual(["1", "20"]);
  });

  it("the compressor's reset also switches it on; the gate's leaves its switch", () => {
    render(<Harness section="compressor" initial={{ compressorRatio: 12, compressorAttackMs: 50, gateEnabled: false, gateRangeDb: 40 }} />);
    fireEvent.click(screen.getByRole("button", { name: "重置压缩器" }));
    expect(current()).toMatchObject({ ...COMPRESSOR_DEFAULTS, compressorEnabled: true });
    fireEvent.click(screen.getByRole("button", { name: "重置噪声门" }));
    expect(current()).toMatchObject({ ...GATE_DEFAULTS, gateEnabled: false });
    fireEvent.click(screen.getAllByRole("button", { name: "高级设置" })[0]);
    expect(screen.getByRole("slider", { name: "ATTACK" })).toHaveAttribute("aria-valuetext", "0.26 ms");
    expect(current().compressorAttackMs).toBe(0.255);
  });

  it("the knob's own reset gesture snaps ATTACK to the step grid", () => {
    render(<Harness section="compressor" initial={{ compressorAttackMs: 80, compressorReleaseMs: 900 }} />);
    fireEvent.click(screen.getAllByRole("button", { name: "高级设置" })[0]);
    fireEvent.contextMenu(screen.getByRole("slider", { name: "ATTACK" }));
    fireEvent.contextMenu(screen.getAllByRole("slider", { name: "RELEASE" })[0]);
    expect(current()).toMatchObject({ compressorAttackMs: 0.25, compressorReleaseMs: 209 });
  });

  it("a knob writes its key", () => {
    render(<Harness section="compressor" />);
    fireEvent.keyDown(screen.getByRole("slider", { name: "降低枪声 THRESHOLD" }), { key: "ArrowUp" });
    fireEvent.keyDown(screen.getByRole("slider", { name: "RANGE" }), { key: "ArrowDown" });
    expect(current()).toMatchObject({ compressorThresholdDb: -17.5, gateRangeDb: 2.7 });
  });

  it.each([
    { processingOn: false, flags: { compressorEnabled: true, gateEnabled: true }, shown: ["关闭", "关闭"], disabled: true },
    { processingOn: true, flags: { compressorEnabled: true, gateEnabled: false }, shown: ["开启", "关闭"], disabled: false },
  ])("switches with processing on: $processingOn", ({ processingOn, flags, shown, disabled }) => {
    render(<Harness section="compressor" processingOn={processingOn} initial={flags} />);
    const switches = [screen.getByRole("switch", { name: "压缩器电源" }), screen.getByRole("switch", { name: "噪声门电源" })];
    expect(switches.map((s) => s.textContent)).toEqual(shown);
    expect(switches.map((s) => s.getAttribute("aria-disabled"))).toEqual([String(disabled), String(disabled)]);
    fireEvent.click(switches[1]);
    expect(current().gateEnabled).toBe(disabled ? flags.gateEnabled : !flags.gateEnabled);
  });
});

describe("output gain section", () => {
  it("its reset puts 0 dB and switches the gain stage on", () => {
    render(<Harness section="gain" initial={{ outputGainDb: 7, outputGainEnabled: false }} />);
    const dial = screen.getByRole("slider", { name: "OUTPUT GAIN" });
    expect(dial.querySelector("svg")).toHaveAttribute("width", "112");
    expect(screen.getByText("+7.0 dB")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "重置增益放大器" }));
    expect(current()).toMatchObject({ outputGainDb: 0, outputGainEnabled: true });
    expect(screen.getByText("只改变最终输出音量，不改变 EQ 曲线和压缩阈值。")).toBeInTheDocument();
  });

  it("an absent flag counts as on while processing runs", () => {
    const initial = { outputGainEnabled: undefined } as unknown as Partial<EngineSettings>;
    render(<Harness section="gain" processingOn initial={initial} />);
    expect(screen.getByRole("switch", { name: "增益放大器电源" })).toHaveTextContent("开启");
  });
});
