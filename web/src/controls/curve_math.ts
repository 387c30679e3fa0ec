// The curve editor's plot: a 720 × 220 space whose axis spans the curve's first and
// last frequency.
import { clamp, fixed, formatBandLabel, roundHalfUp, signedDb } from "./control_math";

export const PLOT = { width: 720, height: 220, left: 18, right: 702, top: 14, bottom: 190 } as const;
const SPAN = PLOT.right - PLOT.left;
const HEIGHT = PLOT.bottom - PLOT.top;

export function axisOf(frequencies: readonly number[]): { lo: number; hi: number } {
  if (frequencies.length === 0) return { lo: 20, hi: 20000 };
  return { lo: frequencies[0], hi: frequencies[frequencies.length - 1] };
}

export function frequencyToX(f: number, frequencies: readonly number[]): number {
  const { lo, hi } = axisOf(frequencies);
  const c = hi === lo ? 0 : (Math.log10(f) - Math.log10(lo)) / (Math.log10(hi) - Math.log10(lo));
  return PLOT.left + clamp(Number.isFinite(c) ? c : 0, 0, 1) * SPAN;
}

export const gainToY = (g: number) => PLOT.top + ((12 - g) / 24) * HEIGHT;

export function xToFrequency(x: number, frequencies: readonly number[]): number {
  const { lo, hi } = axisOf(frequencies);
  return lo * (hi / lo) ** clamp((x - PLOT.left) / SPAN, 0, 1);
}

export const yToGain = (y: number) => clamp(12 - ((y - PLOT.top) / HEIGHT) * 24, -12, 12);

export const pointerFrequency = (x: number, frequencies: readonly number[]) =>
  roundHalfUp(xToFrequency(x, frequencies), 1);
export const pointerGain = (y: number) => Math.floor(yToGain(y) * 2 + 0.5) / 2;

export function interpolatedGain(f: number, frequencies: readonly number[], gains: readonly number[]): number {
  const gain = (i: number) => gains[i] ?? 0;
  if (frequencies.length === 0) return 0;
  if (f <= frequencies[0]) return gain(0);
  const last = frequencies.length - 1;
  if (f >= frequencies[last]) return gain(last);
  const r = frequencies.findIndex((x) => x >= f);
  const i = r - 1;
  if (frequencies[r] <= frequencies[i]) return gain(i);
  return gain(i) + ((gain(r) - gain(i)) * Math.log(f / frequencies[i])) / Math.log(frequencies[r] / frequencies[i]);
}

export function nearestNode(x: number, frequencies: readonly number[]): number {
  let best = -1;
  let bestDistance = Infinity;
  frequencies.forEach((f, index) => {
    const distance = Math.abs(frequencyToX(f, frequencies) - x);
    if (distance < bestDistance) {
      best = index;
      bestDistance = distance;
    }
  });
  return best;
}

// Where a node lands when it is given a new frequency and the list is sorted again,
// stably, as the model does.
export function movedNode(frequencies: readonly number[], index: number, frequency: number) {
  const order = frequencies.map((f, i) => ({ f: i === index ? frequency : f, i })).sort((a, b) => a.f - b.f);
  return { index: order.findIndex((entry) => entry.i === index), frequencies: order.map((entry) => entry.f) };
}

// The radius of the disc drawn around the active node: a pointer inside it is on that
// node's handle.
export const HANDLE_RADIUS = 11;

// Where a node is drawn: its gain is held to the plot's range like the curve's.
export const nodePoint = (index: number, frequencies: readonly number[], gains: readonly number[]) => ({
  x: frequencyToX(frequencies[index], frequencies),
  y: gainToY(clamp(gains[index] ?? 0, -12, 12)),
});

// The node whose drawn handle holds the point, the closest one where handles overlap
// (ties to the lower index), or -1. Both axes count: the starting points lie closer
// together than a handle is wide, so the horizontal distance alone would find a node
// under every point of the plot.
export function nodeAt(x: number, y: number, frequencies: readonly number[], gains: readonly number[]): number {
  let best = -1;
  let bestDistance = HANDLE_RADIUS;
  frequencies.forEach((_, index) => {
    const node = nodePoint(index, frequencies, gains);
    const distance = Math.hypot(node.x - x, node.y - y);
    if (distance < bestDistance) {
      best = index;
      bestDistance = distance;
    }
  });
  return best;
}

export function labelledNodes(count: number): number[] {
  const every = Math.max(1, Math.ceil(count / 8));
  const indices: number[] = [];
  for (let i = 0; i < count; i++) if (i % every === 0 || i === count - 1) indices.push(i);
  return indices;
}

export function curvePath(frequencies: readonly number[], gains: readonly number[]): string {
  const { lo, hi } = axisOf(frequencies);
  const points: string[] = [];
  for (let n = 0; n <= 200; n++) {
    const f = lo * (hi / lo) ** (n / 200);
    const g = clamp(interpolatedGain(f, frequencies, gains), -12, 12);
    points.push(`${frequencyToX(f, frequencies).toFixed(2)} ${gainToY(g).toFixed(2)}`);
  }
  return `M ${points.join(" L ")}`;
}

export function readoutText(
  node: number | null,
  frequencies: readonly number[],
  gains: readonly number[],
  modeLabel: string,
): string {
  if (node === null || node < 0 || node >= frequencies.length) return `${modeLabel} · ±12 dB`;
  const f = frequencies[node];
  const frequency = f >= 1000 ? `${fixed(f / 1000, 3)} kHz` : `${fixed(f, 1)} Hz`;
  return `${frequency} · ${signedDb(gains[node] ?? 0)} dB`;
}

export { formatBandLabel };
