// The curve editor's plot: a 720 × 220 space whose frequency axis spans the curve's
// first and last points, and the gain axis ±12 dB.
import { clamp, GAIN_LIMIT_DB } from "../eq/resample";

export const VIEW_WIDTH = 720;
export const VIEW_HEIGHT = 220;
export const PLOT_LEFT = 18;
export const PLOT_RIGHT = 702;
export const PLOT_TOP = 14;
export const PLOT_BOTTOM = 190;
const PLOT_WIDTH = PLOT_RIGHT - PLOT_LEFT;
const PLOT_HEIGHT = PLOT_BOTTOM - PLOT_TOP;

export interface Axis {
  lo: number;
  hi: number;
}

export function axisOf(frequencies: readonly number[]): Axis {
  if (frequencies.length === 0) return { lo: 20, hi: 20000 };
  return { lo: frequencies[0], hi: frequencies[frequencies.length - 1] };
}

// A curve whose first and last frequency are equal has no span; its nodes sit at the left edge.
function fraction(frequency: number, { lo, hi }: Axis): number {
  const span = Math.log10(hi) - Math.log10(lo);
  if (!(span > 0)) return 0;
  return clamp((Math.log10(frequency) - Math.log10(lo)) / span, 0, 1);
}

export function frequencyToX(frequency: number, axis: Axis): number {
  return PLOT_LEFT + fraction(frequency, axis) * PLOT_WIDTH;
}

export function gainToY(gain: number): number {
  return PLOT_TOP + ((GAIN_LIMIT_DB - gain) / (2 * GAIN_LIMIT_DB)) * PLOT_HEIGHT;
}

export function xToFrequency(x: number, { lo, hi }: Axis): number {
  const c = clamp((x - PLOT_LEFT) / PLOT_WIDTH, 0, 1);
  return lo * (hi / lo) ** c;
}

export function yToGain(y: number): number {
  return clamp(GAIN_LIMIT_DB - ((y - PLOT_TOP) / PLOT_HEIGHT) * 2 * GAIN_LIMIT_DB, -GAIN_LIMIT_DB, GAIN_LIMIT_DB);
}

// Halves upward, as everywhere on the page.
export const roundTo = (value: number, unit: number) => Math.round(value / unit) * unit;
export const roundFrequency = (f: number) => Math.round(f * 10) / 10;
export const roundHalfDb = (g: number) => roundTo(g, 0.5);

// Gain at a frequency between the nodes, linear in the natural log of frequency.
export function interpolatedGain(frequencies: readonly number[], gains: readonly number[], f: number): number {
  const n = frequencies.length;
  if (n === 0) return 0;
  const gainAt = (i: number) => gains[i] ?? 0;
  if (f <= frequencies[0]) return gainAt(0);
  if (f >= frequencies[n - 1]) return gainAt(n - 1);
  const r = frequencies.findIndex((freq) => !(freq < f));
  const i = r - 1;
  if (!(frequencies[r] > frequencies[i])) return gainAt(i);
  return gainAt(i) + ((gainAt(r) - gainAt(i)) * Math.log(f / frequencies[i])) / Math.log(frequencies[r] / frequencies[i]);
}

export function nearestNode(xs: readonly number[], x: number): number {
  let best = -1;
  for (let i = 0; i < xs.length; i++) {
    if (best < 0 || Math.abs(xs[i] - x) < Math.abs(xs[best] - x)) best = i;
  }
  return best;
}

// Labels on the axis: every D-th node and the last one.
export function labelledNodes(count: number): number[] {
  const step = Math.max(1, Math.ceil(count / 8));
  const picked: number[] = [];
  for (let i = 0; i < count; i++) if (i % step === 0 || i === count - 1) picked.push(i);
  return picked;
}

export function formatReadout(frequency: number, gain: number): string {
  const f = frequency >= 1000 ? `${(frequency / 1000).toFixed(3)} kHz` : `${frequency.toFixed(1)} Hz`;
  return `${f} · ${signedOneDecimal(gain)} dB`;
}

export function signedOneDecimal(value: number): string {
  const text = value.toFixed(1);
  const shown = text === "-0.0" ? "0.0" : text;
  return value > 0 && shown !== "0.0" ? `+${shown}` : shown;
}
