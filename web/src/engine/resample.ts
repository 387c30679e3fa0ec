// Carries a curve from one set of frequencies to another, linear in log frequency
// between neighbouring points and flat beyond the ends.

export function roundGain(gain: number): number {
  return Math.min(12, Math.max(-12, Math.floor(gain * 100 + 0.5) / 100));
}

export function resampleGains(
  sourceFrequencies: readonly number[],
  sourceGains: readonly number[],
  targetFrequencies: readonly number[],
): number[] {
  if (sourceFrequencies.length < 2 || sourceFrequencies.length !== sourceGains.length) {
    return targetFrequencies.map(() => 0);
  }
  const pairs = sourceFrequencies
    .map((frequency, index) => ({ frequency, gain: sourceGains[index] }))
    .filter((p) => Number.isFinite(p.frequency) && p.frequency > 0 && Number.isFinite(p.gain))
    .sort((a, b) => a.frequency - b.frequency);
  if (pairs.length === 0) return targetFrequencies.map(() => 0);
  if (pairs.length === 1) return targetFrequencies.map(() => roundGain(pairs[0].gain));
  const first = pairs[0];
  const last = pairs[pairs.length - 1];
  return targetFrequencies.map((f) => {
    if (typeof f !== "number" || Number.isNaN(f)) return 0;
    if (f <= first.frequency) return roundGain(first.gain);
    if (f >= last.frequency) return roundGain(last.gain);
    for (let i = 0; i + 1 < pairs.length; i++) {
      const a = pairs[i];
      const b = pairs[i + 1];
      if (a.frequency <= f && f <= b.frequency) {
        if (f === a.frequency || b.frequency === a.frequency) return roundGain(a.gain);
        const share = (Math.log10(f) - Math.log10(a.frequency)) / (Math.log10(b.frequency) - Math.log10(a.frequency));
        return roundGain(a.gain + (b.gain - a.gain) * share);
      }
    }
    return 0;
  });
}
