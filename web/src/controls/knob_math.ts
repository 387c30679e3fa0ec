// The knob's value grid, angles and drag: pure so that each rule can be checked alone.
import { clamp } from "../eq/resample";

export const KNOB_SWEEP_PX = 180;
export const FINE_DRAG_FACTOR = 0.2;

export function shownValue(value: number, min: number, max: number): number {
  return clamp(value, min, max);
}

// The grid starts at zero, not at min, so an off-grid default snaps too.
export function snapValue(value: number, step: number, min: number, max: number): number {
  const snapped = Math.round(value / step) * step;
  return clamp(Math.round(snapped * 10000) / 10000, min, max);
}

export function knobAngle(value: number, min: number, max: number): number {
  if (max === min) return -135;
  return -135 + ((shownValue(value, min, max) - min) / (max - min)) * 270;
}

export function dragValue(startValue: number, startY: number, pointerY: number, min: number, max: number, fine: boolean): number {
  return startValue + (startY - pointerY) * ((max - min) / KNOB_SWEEP_PX) * (fine ? FINE_DRAG_FACTOR : 1);
}

// The entry field's text: the value in its shortest form with at most two decimals.
export function entryText(value: number, inputScale: number): string {
  return String(Math.round(value * inputScale * 100) / 100);
}

export function readEntry(text: string, inputScale: number): number | null {
  const trimmed = text.replace(",", ".").trim();
  if (trimmed === "") return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value / inputScale : null;
}

export function polarPoint(center: number, radius: number, angleDeg: number): [number, number] {
  const a = ((angleDeg - 90) * Math.PI) / 180;
  return [center + radius * Math.cos(a), center + radius * Math.sin(a)];
}

export function arcPath(center: number, radius: number, from: number, to: number): string {
  const [x1, y1] = polarPoint(center, radius, from);
  const [x2, y2] = polarPoint(center, radius, to);
  const large = to - from > 180 ? 1 : 0;
  return `M ${x1} ${y1} A ${radius} ${radius} 0 ${large} 1 ${x2} ${y2}`;
}
