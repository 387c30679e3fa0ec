// The short frequency text under the band sliders and on the curve's axis.
export function formatBandLabel(frequency: number): string {
  if (frequency >= 1000) {
    const kilo = frequency / 1000;
    if (Number.isInteger(kilo)) return `${kilo}k`;
    // toFixed rounds the exact value as held, an exact half upward: 1.25 gives 1.3,
    // while 3.15, held just below, gives 3.1 (scaling by 10 first would give 31.5).
    return `${kilo.toFixed(1)}k`;
  }
  return String(frequency);
}
