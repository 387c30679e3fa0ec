import { clamp, roundHalfUp } from "./control_math";

export interface KnobRange {
  min: number;
  max: number;
  step: number;
}

// Snaps to the step grid, which starts at zero, then holds to the range.
export function snapKnobValue(value: number, { min, max, step }: KnobRange): number {
  const snapped = roundHalfUp(Math.floor(value / step + 0.5) * step, 4);
  return clamp(snapped, min, max);
}

export function knobAngle(value: number, { min, max }: Pick<KnobRange, "min" | "max">): number {
  if (max === min) return -135;
  return -135 + ((clamp(value, min, max) - min) / (max - min)) * 270;
}

// 180 px upward sweep the whole range; five times finer with Shift.
export function dragKnobValue(startValue: number, startY: number, y: number, range: KnobRange, fine: boolean): number {
  const raw = startValue + (((startY - y) * (range.max - range.min)) / 180) * (fine ? 0.2 : 1);
  return snapKnobValue(raw, range);
}

export function entryText(shown: number, inputScale: number): string {
  return String(Number((shown * inputScale).toFixed(2)));
}

// The typed number, or null when the text is not one.
export function readEntry(text: string, inputScale: number): number | null {
  const value = Number(text.trim().replace(",", "."));
  return text.trim() !== "" && Number.isFinite(value) ? value / inputScale : null;
}

export function polar(center: number, radius: number, degrees: number): [number, number] {
  const radians = ((degrees - 90) * Math.PI) / 180;
  return [center + radius * Math.cos(radians), center + radius * Math.sin(radians)];
}

export function arcPath(center: number, radius: number, from: number, to: number): string {
  const [x1, y1] = polar(center, radius, from);
  const [x2, y2] = polar(center, radius, to);
  const large = to - from > 180 ? 1 : 0;
  return `M ${x1} ${y1} A ${radius} ${radius} 0 ${large} 1 ${x2} ${y2}`;
}
