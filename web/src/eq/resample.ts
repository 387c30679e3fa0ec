// Carrying a curve from one set of frequencies to another: linear in log frequency
// between neighbouring points, flat beyond the ends.

export const GAIN_LIMIT_DB = 12;

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

// Math.round takes halves towards plus infinity, as the gain grid wants; a rounded
// negative zero is written as 0.
export function roundGain(gain: number): number {
  return clamp(Math.round(gain * 100) / 100 || 0, -GAIN_LIMIT_DB, GAIN_LIMIT_DB);
}

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function resampleGains(
  sourceFrequencies: readonly unknown[],
  sourceGains: readonly unknown[],
  targetFrequencies: readonly unknown[],
): number[] {
  const zeros = () => targetFrequencies.map(() => 0);
  if (sourceFrequencies.length < 2 || sourceFrequencies.length !== sourceGains.length) return zeros();
  const pairs = sourceFrequencies
    .map((frequency, index) => ({ frequency, gain: sourceGains[index] }))
    .filter((pair): pair is { frequency: number; gain: number } =>
      isFiniteNumber(pair.frequency) && pair.frequency > 0 && isFiniteNumber(pair.gain),
    );
  // Array.prototype.sort is stable: equal frequencies keep their source order.
  pairs.sort((a, b) => a.frequency - b.frequency);
  if (pairs.length === 0) return zeros();
  if (pairs.length === 1) return targetFrequencies.map(() => roundGain(pairs[0].gain));
  const first = pairs[0];
  const last = pairs[pairs.length - 1];
  return targetFrequencies.map((target) => {
    if (typeof target !== "number" || Number.isNaN(target)) return 0;
    if (target <= first.frequency) return roundGain(first.gain);
    if (target >= last.frequency) return roundGain(last.gain);
    for (let i = 0; i + 1 < pairs.length; i++) {
      const a = pairs[i];
      const b = pairs[i + 1];
      if (a.frequency <= target && target <= b.frequency) {
        if (target === a.frequency) return roundGain(a.gain);
        if (target === b.frequency) return roundGain(b.gain);
        const span = Math.log10(b.frequency) - Math.log10(a.frequency);
        return roundGain(a.gain + ((b.gain - a.gain) * (Math.log10(target) - Math.log10(a.frequency))) / span);
      }
    }
    return roundGain(last.gain);
  });
}
