// Numbers and texts shared by the editors and knobs.

// Rounds to `decimals` places, an exact half upward, as held in double precision.
export function roundHalfUp(value: number, decimals = 0): number {
  const scale = 10 ** decimals;
  return Math.floor(value * scale + 0.5) / scale;
}

// A fixed-point text rounded from the number as held in double precision (3.15,
// held slightly below, gives "3.1"; 1.25 gives "1.3"); never "-0.0".
export function fixed(value: number, decimals: number): string {
  const text = value.toFixed(decimals);
  return Number(text) === 0 ? (0).toFixed(decimals) : text;
}

export const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function formatBandLabel(frequency: number): string {
  if (frequency >= 1000) {
    const k = frequency / 1000;
    return Number.isInteger(k) ? `${k}k` : `${fixed(k, 1)}k`;
  }
  return String(frequency);
}

export function signedDb(gain: number): string {
  const text = fixed(gain, 1);
  return `${Number(text) > 0 ? "+" : ""}${text}`;
}
