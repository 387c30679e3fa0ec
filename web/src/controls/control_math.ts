// Numbers and texts shared by the editors and knobs.

// Rounds to `decimals` places, an exact half upward, as held in double precision.
export function roundHalfUp(value: number, decimals = 0): number {
  const scale = 10 ** decimals;
  return Math.floor(value * scale + 0.5) / scale;
}

export function fixed(value: number, decimals: number): string {
  return roundHalfUp(value, decimals).toFixed(decimals);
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
