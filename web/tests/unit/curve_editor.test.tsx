import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { CurveEditor } from "../../src/controls/CurveEditor";
import { frequencyToX, gainToY } from "../../src/controls/curve_math";
import { freshEngineSettings, type EngineSettings } from "../../src/engine/engine_settings";
import { moveBand } from "../../src/engine/eq_model";

// The editor over the page's own model of the curve; `latest` is the curve as the
// last move left it. The plot is laid out 720 × 220 at the page's origin, so a
// pointer's client position is its place in the plot.
function renderEditor(frequencies: number[], gains: number[]) {
  const state: { latest: EngineSettings } = {
    latest: { ...freshEngineSettings(), eqFrequencies: frequencies, eqGains: gains },
  };
  function Harness() {
    const [settings, setSettings] = useState(state.latest);
    return (
      <CurveEditor
        frequencies={settings.eqFrequencies}
        gains={settings.eqGains}
        modeLabel="可变"
        onMove={(index, frequency, gain) => {
          state.latest = moveBand(state.latest, index, frequency, gain);
          setSettings(state.latest);
        }}
        onAdd={() => {}}
        onRemove={() => {}}
      />
    );
  }
  render(<Harness />);
  const plot = screen.getByRole("img", { name: "EQ 曲线" });
  plot.getBoundingClientRect = () => ({
    left: 0,
    top: 0,
    right: 720,
    bottom: 220,
    width: 720,
    height: 220,
    x: 0,
    y: 0,
    toJSON: () => ({}),
  });
  return { plot, state };
}

// Presses at `from`, moves to `to` in `steps` even moves, and lets go there.
function drag(plot: Element, from: { x: number; y: number }, to: { x: number; y: number }, steps: number) {
  fireEvent.pointerDown(plot, { clientX: from.x, clientY: from.y, button: 0, pointerId: 1 });
  for (let step = 1; step <= steps; step++) {
    const t = step / steps;
    fireEvent.pointerMove(plot, {
      clientX: from.x + (to.x - from.x) * t,
      clientY: from.y + (to.y - from.y) * t,
      pointerId: 1,
    });
  }
  fireEvent.pointerUp(plot, { clientX: to.x, clientY: to.y, pointerId: 1 });
}

const pairs = (settings: EngineSettings) => settings.eqFrequencies.map((f, i) => [f, settings.eqGains[i]]);

describe("dragging a node of the curve", () => {
  it("moves the pressed node to the pointer's frequency and gain", () => {
    const frequencies = [20, 200, 2000, 20000];
    const { plot, state } = renderEditor(frequencies, [0, 0, 0, 0]);
    drag(plot, { x: frequencyToX(200, frequencies), y: gainToY(0) }, { x: 360, y: gainToY(6) }, 8);
    expect(state.latest.eqFrequencies).toEqual([20, 632.5, 2000, 20000]);
    expect(state.latest.eqGains).toEqual([0, 6, 0, 0]);
    expect(screen.getByTestId("curve-readout").textContent).toMatch(/Hz · \+6\.0 dB$/);
  });

  // Nodes 11 px apart, as on the starting curve: the pointer passes over four
  // neighbours, and only the node pressed moves, whether the moves come one pixel
  // at a time or in one jump.
  const dense = Array.from({ length: 61 }, (_, i) => Math.round(20 * 1000 ** (i / 60) * 10) / 10);
  const pressed = 20;
  const target = Math.sqrt(dense[pressed + 4] * dense[pressed + 5]);
  it.each([
    ["slowly", 40],
    ["fast", 1],
  ])("across its neighbours %s", (_, steps) => {
    const gains = dense.map((_, i) => (i % 2) - 0.5);
    const { plot, state } = renderEditor([...dense], gains);
    const start = { eqFrequencies: dense, eqGains: gains } as EngineSettings;
    drag(
      plot,
      { x: frequencyToX(dense[pressed], dense), y: gainToY(gains[pressed]) },
      { x: frequencyToX(target, dense), y: gainToY(6) },
      steps,
    );
    const moved = state.latest;
    const landed = moved.eqGains.findIndex((g) => g === 6);
    expect(landed).toBe(pressed + 4);
    expect(Math.abs(Math.log(moved.eqFrequencies[landed] / target))).toBeLessThan(0.01);
    expect(pairs(moved).filter((_, i) => i !== landed)).toEqual(pairs(start).filter((_, i) => i !== pressed));
  });

  it("stops at the release: later moves only hover", () => {
    const frequencies = [20, 200, 2000, 20000];
    const { plot, state } = renderEditor(frequencies, [0, 0, 0, 0]);
    drag(
      plot,
      { x: frequencyToX(200, frequencies), y: gainToY(0) },
      { x: frequencyToX(200, frequencies), y: gainToY(3) },
      2,
    );
    fireEvent.pointerMove(plot, { clientX: 600, clientY: gainToY(-9), pointerId: 1 });
    expect(state.latest.eqFrequencies).toEqual(frequencies);
    expect(state.latest.eqGains).toEqual([0, 3, 0, 0]);
  });
});
