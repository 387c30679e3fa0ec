import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { formatBandLabel } from "../../src/controls/band_label";
import { BandSliderBank, gainAtTrack } from "../../src/controls/BandSliderBank";
import {
  axisOf,
  formatReadout,
  frequencyToX,
  gainToY,
  interpolatedGain,
  labelledNodes,
  roundHalfDb,
  xToFrequency,
  yToGain,
} from "../../src/controls/curve_geometry";
import { CurveEditor } from "../../src/controls/CurveEditor";
import { Knob } from "../../src/controls/Knob";
import { arcPath, dragValue, entryText, knobAngle, readEntry, snapValue } from "../../src/controls/knob_math";
import { PowerSwitch } from "../../src/controls/PowerSwitch";
import { VARIABLE_BANDS } from "../../src/eq/bands";

describe("formatBandLabel", () => {
  it.each([
    [1000, "1k"],
    [16000, "16k"],
    [20000, "20k"],
    [1250, "1.3k"],
    [3150, "3.1k"],
    [12500, "12.5k"],
    [5023.8, "5.0k"],
    [1002.4, "1.0k"],
    [31.5, "31.5"],
    [63, "63"],
    [22.4, "22.4"],
  ])("%s Hz → %s", (frequency, label) => {
    expect(formatBandLabel(frequency)).toBe(label);
  });
});

describe("curve plot geometry", () => {
  const axis = { lo: 20, hi: 20000 };

  it.each([
    [102, 0],
    [14, 12],
    [0, 12],
    [190, -12],
    [219, -12],
    [106, -0.5],
  ])("y %s gives %s dB after rounding to half a dB", (y, gain) => {
    expect(roundHalfDb(yToGain(y))).toBe(gain);
  });

  it("x in the middle of 20 Hz..20 kHz is 632.5 Hz", () => {
    expect(Math.round(xToFrequency(360, axis) * 10) / 10).toBe(632.5);
  });

  it("frequencies and gains map back and forth on the plot", () => {
    expect(frequencyToX(20, axis)).toBe(18);
    expect(frequencyToX(20000, axis)).toBe(702);
    expect(frequencyToX(5, axis)).toBe(18);
    expect(gainToY(0)).toBe(102);
    expect(gainToY(12)).toBe(14);
    expect(axisOf([])).toEqual(axis);
    expect(axisOf([50, 80, 200])).toEqual({ lo: 50, hi: 200 });
  });

  it.each([
    { f: 10, want: 1 },
    { f: 100, want: 1 },
    { f: 1000, want: 5 },
    { f: 20000, want: 5 },
    { f: Math.sqrt(100 * 1000), want: 3 },
  ])("interpolated gain at $f Hz", ({ f, want }) => {
    expect(interpolatedGain([100, 1000], [1, 5], f)).toBeCloseTo(want, 10);
  });

  it("the 61 starting points label nine nodes", () => {
    expect(labelledNodes(61).map((i) => formatBandLabel(VARIABLE_BANDS[i]))).toEqual([
      "20", "50.2", "126.2", "317", "796.2", "2k", "5.0k", "12.6k", "20k",
    ]);
  });

  it.each([
    [1002.4, 0.2, "1.002 kHz · +0.2 dB"],
    [31.7, -3, "31.7 Hz · -3.0 dB"],
    [100, 0, "100.0 Hz · 0.0 dB"],
    [100, -0.04, "100.0 Hz · 0.0 dB"],
  ])("readout of %s Hz at %s dB", (f, g, text) => {
    expect(formatReadout(f, g)).toBe(text);
  });
});

describe("knob maths", () => {
  it.each([
    [0.255, 0.05, 0, 1, 0.25],
    [209.2, 1, 10, 2000, 209],
    [0.3, 0.1, 0, 1, 0.3],
    [30, 0.5, -24, 24, 24],
    [-1.25, 0.5, -24, 24, -1],
    [0.0049, 0.01, 0, 1, 0],
  ])("snap %s on step %s within %s..%s → %s", (value, step, min, max, want) => {
    expect(snapValue(value, step, min, max)).toBe(want);
  });

  it("angles span 270 degrees from -135", () => {
    expect(knobAngle(-24, -24, 24)).toBe(-135);
    expect(knobAngle(0, -24, 24)).toBe(0);
    expect(knobAngle(99, -24, 24)).toBe(135);
    expect(knobAngle(5, 3, 3)).toBe(-135);
  });

  it("180 px sweep the range, 900 px with Shift", () => {
    expect(dragValue(0, 300, 255, -24, 24, false)).toBe(12);
    expect(dragValue(0, 300, 255, -24, 24, true)).toBeCloseTo(2.4, 10);
    expect(dragValue(-24, 300, 120, -24, 24, false)).toBe(24);
  });

  it.each([
    [-18, 1, "-18"],
    [1, 100, "100"],
    [0.255, 1, "0.26"],
    [0.5, 100, "50"],
  ])("entry text of %s at scale %s is %s", (value, scale, text) => {
    expect(entryText(value, scale)).toBe(text);
  });

  it.each([
    ["30", 1, 30],
    ["50", 100, 0.5],
    ["1,5", 1, 1.5],
    ["abc", 1, null],
    ["", 1, null],
  ])("entry %j at scale %s reads %j", (text, scale, value) => {
    expect(readEntry(text, scale)).toBe(value);
  });

  it("draws an arc of more than 180 degrees with the large-arc flag", () => {
    expect(arcPath(39, 30, -135, 135)).toMatch(/ 0 1 1 /);
    expect(arcPath(39, 30, -135, 0)).toMatch(/ 0 0 1 /);
  });
});

function renderKnob(props: Partial<Parameters<typeof Knob>[0]> = {}) {
  const onChange = vi.fn();
  render(
    <Knob label="OUTPUT GAIN" value={0} min={-24} max={24} step={0.5} defaultValue={0} format={(v) => `${v.toFixed(1)} dB`} onChange={onChange} {...props} />,
  );
  return { onChange, dial: screen.getByRole("slider") };
}

describe("Knob", () => {
  it("drags: 45 px up sets +12, with Shift +2.5; a press without movement sets nothing", () => {
    const { onChange, dial } = renderKnob();
    fireEvent.pointerDown(dial, { button: 0, clientY: 300, pointerId: 1 });
    fireEvent.pointerUp(dial, { pointerId: 1 });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.pointerDown(dial, { button: 0, clientY: 300, pointerId: 1 });
    fireEvent.pointerMove(dial, { clientY: 255, pointerId: 1 });
    expect(onChange).toHaveBeenLastCalledWith(12);
    fireEvent.pointerMove(dial, { clientY: 255, pointerId: 1, shiftKey: true });
    expect(onChange).toHaveBeenLastCalledWith(2.5);
    fireEvent.pointerUp(dial, { pointerId: 1 });
    fireEvent.pointerMove(dial, { clientY: 100, pointerId: 1 });
    expect(onChange).toHaveBeenCalledTimes(2);
  });

  it("wheel up adds a step, wheel down takes one; arrow keys likewise", () => {
    const { onChange, dial } = renderKnob();
    fireEvent.wheel(dial, { deltaY: -100 });
    expect(onChange).toHaveBeenLastCalledWith(0.5);
    fireEvent.wheel(dial, { deltaY: 100 });
    expect(onChange).toHaveBeenLastCalledWith(-0.5);
    fireEvent.keyDown(dial, { key: "ArrowRight" });
    expect(onChange).toHaveBeenLastCalledWith(0.5);
    fireEvent.keyDown(dial, { key: "ArrowLeft" });
    expect(onChange).toHaveBeenLastCalledWith(-0.5);
    fireEvent.keyDown(dial, { key: "Enter" });
    expect(onChange).toHaveBeenCalledTimes(4);
  });

  it("typed entry: 30 is held to +24, Escape changes nothing", () => {
    const { onChange, dial } = renderKnob();
    fireEvent.doubleClick(dial);
    const field = screen.getByRole("textbox");
    expect(field).toHaveValue("0");
    fireEvent.change(field, { target: { value: "30" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith(24);
    expect(screen.queryByRole("textbox")).toBeNull();
    fireEvent.doubleClick(dial);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "5" } });
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Escape" });
    expect(onChange).toHaveBeenCalledTimes(1);
    fireEvent.doubleClick(dial);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "nope" } });
    fireEvent.blur(screen.getByRole("textbox"));
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("a mix knob shows and takes percent", () => {
    const { onChange, dial } = renderKnob({ value: 1, min: 0, max: 1, step: 0.01, defaultValue: 1, inputScale: 100, inputUnit: "%" });
    fireEvent.doubleClick(dial);
    expect(screen.getByRole("textbox")).toHaveValue("100");
    expect(screen.getByText("%")).toBeInTheDocument();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "50" } });
    fireEvent.blur(screen.getByRole("textbox"));
    expect(onChange).toHaveBeenCalledWith(0.5);
  });

  it("right-click sets the default on the step grid and opens no menu", () => {
    const { onChange, dial } = renderKnob({ value: 3, min: 0.05, max: 200, step: 0.05, defaultValue: 0.255 });
    const event = fireEvent.contextMenu(dial);
    expect(event).toBe(false);
    expect(onChange).toHaveBeenCalledWith(0.25);
  });

  it("is a slider named by its label and sublabel with the shown value", () => {
    render(<Knob label="降低枪声" sublabel="THRESHOLD" value={-99} min={-60} max={0} step={0.5} defaultValue={-18} format={String} onChange={() => {}} />);
    const dial = screen.getByRole("slider", { name: "降低枪声 THRESHOLD" });
    expect(dial).toHaveAttribute("aria-valuenow", "-60");
    expect(screen.getByText("-60")).toBeInTheDocument();
  });
});

describe("PowerSwitch", () => {
  it("reports the opposite state, and nothing while disabled", () => {
    const onChange = vi.fn();
    const { rerender } = render(<PowerSwitch enabled label="压缩器" onChange={onChange} />);
    const button = screen.getByRole("switch", { name: "压缩器电源" });
    expect(button).toHaveTextContent("开启");
    fireEvent.click(button);
    expect(onChange).toHaveBeenCalledWith(false);
    rerender(<PowerSwitch enabled={false} label="压缩器" onChange={onChange} disabled />);
    expect(button).toHaveTextContent("关闭");
    fireEvent.click(button);
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});

function trackBox(track: HTMLElement) {
  track.getBoundingClientRect = () => ({ top: 100, height: 210, left: 0, width: 20, bottom: 310, right: 20, x: 0, y: 100, toJSON: () => ({}) });
}

describe("BandSliderBank", () => {
  it.each([
    [100 + 52.5, 6],
    [100, 12],
    [40, 12],
    [310, -12],
    [400, -12],
    [205, 0],
  ])("a press at y %s sets %s dB", (y, gain) => {
    const onGainChange = vi.fn();
    render(<BandSliderBank frequencies={[1000, 1250]} gains={[0, 0]} onGainChange={onGainChange} />);
    const track = screen.getByRole("slider", { name: "1.3k Hz" });
    trackBox(track);
    fireEvent.pointerDown(track, { clientY: y, pointerId: 1 });
    expect(onGainChange).toHaveBeenCalledWith(1, gain);
  });

  it("follows a held pointer, and the active band shows its gain", () => {
    function Bank() {
      const [gains, setGains] = useState([0, 0]);
      return <BandSliderBank frequencies={[1000, 1250]} gains={gains} onGainChange={(i, g) => setGains((old) => old.map((x, j) => (j === i ? g : x)))} />;
    }
    render(<Bank />);
    const track = screen.getByRole("slider", { name: "1k Hz" });
    trackBox(track);
    fireEvent.pointerDown(track, { clientY: 205, pointerId: 1 });
    fireEvent.pointerMove(track, { clientY: 152.5, pointerId: 1 });
    expect(track).toHaveAttribute("aria-valuenow", "6");
    expect(screen.getByText("+6.0")).toBeInTheDocument();
    fireEvent.pointerUp(track, { pointerId: 1 });
    fireEvent.pointerMove(track, { clientY: 300, pointerId: 1 });
    expect(track).toHaveAttribute("aria-valuenow", "6");
  });

  it.each([
    ["ArrowUp", 12, 12],
    ["ArrowUp", 1, 1.5],
    ["ArrowDown", -2.83, -3.33],
    ["ArrowDown", -11.9, -12],
    ["ArrowDown", 30, 11.5],
  ])("%s on %s dB gives %s dB", (key, gain, want) => {
    const onGainChange = vi.fn();
    render(<BandSliderBank frequencies={[1000]} gains={[gain]} onGainChange={onGainChange} />);
    fireEvent.keyDown(screen.getByRole("slider"), { key });
    expect(onGainChange.mock.calls[0][1]).toBeCloseTo(want, 10);
  });

  it("a missing gain shows as 0 and keys other than the arrows do nothing", () => {
    const onGainChange = vi.fn();
    render(<BandSliderBank frequencies={[1000]} gains={[]} onGainChange={onGainChange} />);
    const track = screen.getByRole("slider");
    expect(track).toHaveAttribute("aria-valuenow", "0");
    fireEvent.keyDown(track, { key: "PageUp" });
    expect(onGainChange).not.toHaveBeenCalled();
  });

  it("the track maths clamps outside the track", () => {
    expect(gainAtTrack(0, 100, 210)).toBe(12);
    expect(gainAtTrack(1000, 100, 210)).toBe(-12);
  });
});

function plotBox(plot: Element) {
  (plot as SVGElement).getBoundingClientRect = () => ({ top: 0, left: 0, width: 720, height: 220, bottom: 220, right: 720, x: 0, y: 0, toJSON: () => ({}) });
}

function renderEditor(frequencies: number[], gains: number[]) {
  const onMove = vi.fn();
  const onAdd = vi.fn();
  const onRemove = vi.fn();
  const view = render(
    <CurveEditor frequencies={frequencies} gains={gains} modeLabel={`可变 · ${frequencies.length} 点`} onMove={onMove} onAdd={onAdd} onRemove={onRemove} />,
  );
  const plot = screen.getByRole("img", { name: "EQ 曲线" });
  plotBox(plot);
  return { onMove, onAdd, onRemove, plot, view };
}

describe("CurveEditor", () => {
  it("shows the mode label and nine frequency labels for the 61 starting points", () => {
    const { view } = renderEditor([...VARIABLE_BANDS], VARIABLE_BANDS.map(() => 0));
    expect(screen.getByTestId("curve-readout")).toHaveTextContent("可变 · 61 点 · ±12 dB");
    expect(view.container.querySelectorAll(".curve-label")).toHaveLength(9);
    expect(view.container.querySelectorAll(".curve-tick")).toHaveLength(61);
    expect(screen.queryByTestId("curve-active")).toBeNull();
  });

  it("a drag moves the nearest node to the pointer, rounded", () => {
    const { onMove, plot } = renderEditor([20, 20000], [0, 0]);
    fireEvent.pointerDown(plot, { button: 0, clientX: 20, clientY: 102, pointerId: 1 });
    expect(onMove).not.toHaveBeenCalled();
    fireEvent.pointerMove(plot, { clientX: 360, clientY: 106, pointerId: 1 });
    expect(onMove).toHaveBeenCalledWith(0, 632.5, -0.5);
    fireEvent.pointerUp(plot, { pointerId: 1 });
    fireEvent.pointerMove(plot, { clientX: 100, clientY: 50, pointerId: 1 });
    expect(onMove).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("curve-readout")).toHaveTextContent("20.0 Hz · 0.0 dB");
  });

  it("dragging the first node to the left keeps it at its frequency", () => {
    const { onMove, plot } = renderEditor([100, 1000, 10000], [0, 0, 0]);
    fireEvent.pointerDown(plot, { button: 0, clientX: 20, clientY: 102, pointerId: 1 });
    fireEvent.pointerMove(plot, { clientX: 0, clientY: 14, pointerId: 1 });
    expect(onMove).toHaveBeenCalledWith(0, 100, 12);
  });

  it("double-click beside a node removes it, on empty space adds a point", () => {
    const { onAdd, onRemove, plot } = renderEditor([20, 20000], [0, 0]);
    fireEvent.doubleClick(plot, { clientX: 25, clientY: 60 });
    expect(onRemove).toHaveBeenCalledWith(0);
    fireEvent.doubleClick(plot, { clientX: 360, clientY: 58 });
    expect(onAdd).toHaveBeenCalledWith(632.5, 6);
  });

  it("hover shows a node's readout until the pointer leaves", () => {
    const { plot } = renderEditor([100, 1000], [-3, 1.25]);
    fireEvent.pointerMove(plot, { clientX: 690, clientY: 100 });
    expect(screen.getByTestId("curve-readout")).toHaveTextContent("1.000 kHz · +1.3 dB");
    fireEvent.pointerLeave(plot);
    expect(screen.getByTestId("curve-readout")).toHaveTextContent("可变 · 2 点 · ±12 dB");
  });

  it("an active node past the end of a shorter list shows nothing", () => {
    const { plot, view, onMove } = renderEditor([100, 1000, 10000], [0, 0, 0]);
    fireEvent.pointerDown(plot, { button: 0, clientX: 700, clientY: 102, pointerId: 1 });
    fireEvent.pointerUp(plot, { pointerId: 1 });
    expect(screen.getByTestId("curve-active")).toBeInTheDocument();
    view.rerender(<CurveEditor frequencies={[100, 1000]} gains={[0, 0]} modeLabel="可变 · 2 点" onMove={onMove} onAdd={() => {}} onRemove={() => {}} />);
    expect(screen.queryByTestId("curve-active")).toBeNull();
    expect(screen.getByTestId("curve-readout")).toHaveTextContent("可变 · 2 点 · ±12 dB");
  });
});
