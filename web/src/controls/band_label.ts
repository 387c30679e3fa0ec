// The short frequency text under the band sliders and on the curve's axis.
export function formatBandLabel(frequency: number): string {
  if (frequency >= 1000) {
    const kilo = frequency / 1000;
    if (Number.isInteger(kilo)) return `${kilo}k`;
    // Rounded from the value as held, halves upward: 3.15 is held just below and gives 3.1.
    return `${(Math.round(kilo * 10) / 10).toFixed(1)}k`;
  }
  return String(frequency);
}
