// Frequencies of the equaliser's band sets and the curve the page starts from.

export const ISO_31_BANDS: readonly number[] = [
  20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150,
  4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000,
];

export const BANDS_15: readonly number[] = [
  25, 40, 63, 100, 160, 250, 400, 630, 1000, 1600, 2500, 4000, 6300, 10000, 16000,
];

export const BANDS_10: readonly number[] = [31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000];

// Twenty points a decade from 20 Hz to 20 kHz, to one decimal place.
export const VARIABLE_BANDS: readonly number[] = Array.from(
  { length: 61 },
  (_, t) => Math.round(20 * 1000 ** (t / 60) * 10) / 10,
);

export const DEFAULT_EQ_CURVE: readonly number[] = [
  -3, -3, -3, -2.8, -2.7, -2.5, -2.3, -2.2, -2, -1.8, -1.7, -1.5, -1.3, -1.2, -1, -0.6, -0.2, 0.2, 0.7, 1.1, 1.6, 1.4,
  1.3, 1.1, 0.9, 0.6, 0.4, 0, -0.4, -0.8, -0.8,
];

export const MIN_EQ_POINTS = 2;
export const MAX_EQ_POINTS = 256;
