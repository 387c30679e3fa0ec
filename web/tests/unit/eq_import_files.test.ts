// @vitest-environment node
// Equaliser files of the kinds users import, as small fixtures written for these tests.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { BANDS_10, ISO_31_BANDS } from "../../src/engine/eq_bands";
import { parseEqFile } from "../../src/engine/eq_import";

const fixture = (name: string) => readFileSync(join(__dirname, "fixtures", "eq", name), "utf8");

const curveOf = (text: string) => {
  const result = parseEqFile(text);
  return result.frequencies.map((f, i) => [f, result.gains[i]]);
};

describe("parseEqFile on equaliser files users have", () => {
  it("Equalizer APO parametric filters: shelves and peaks, numbered, off, high-pass and notch", () => {
    expect(curveOf(fixture("apo_parametric.txt"))).toEqual([
      [105, 5.5],
      [180, -3.1],
      [1250, 2.4],
      [4000, 1],
      [10000, -4],
    ]);
  });

  it("a filter export with a header of dates and notes gives only its filters' points", () => {
    expect(curveOf(fixture("rew_filters.txt"))).toEqual([
      [29.6, -6.8],
      [63, -3.2],
      [120, 2],
    ]);
  });

  it("a configuration with filter and GraphicEQ lines takes both", () => {
    const text = "Preamp: -3 dB\nFilter 1: ON PK Fc 100 Hz Gain -3 dB Q 1\nGraphicEQ: 20 1; 20000 2\n";
    expect(curveOf(text)).toEqual([
      [20, 1],
      [100, -3],
      [20000, 2],
    ]);
  });

  it("Equalizer APO filters with decimal commas, minus signs, an exponent and CR LF", () => {
    expect(curveOf(fixture("apo_comma_decimals.txt"))).toEqual([
      [62.5, -2.5],
      [2000, 3.25],
      [8000, 1.5],
    ]);
  });

  it("a 127-point GraphicEQ line", () => {
    const result = parseEqFile(fixture("graphic_eq_127.txt"));
    expect(result.frequencies).toHaveLength(127);
    expect(result.frequencies[0]).toBe(20);
    expect(result.frequencies[126]).toBe(19871);
    expect(result.frequencies.every((f, i) => i === 0 || f > result.frequencies[i - 1])).toBe(true);
    expect([result.gains[0], result.gains[60], result.gains[126]]).toEqual([-1.2, 12, -12]);
    expect(result.gains[1]).toBe(0.7);
  });

  it("a ten-band file with a heading, tabs and units", () => {
    expect(curveOf(fixture("ten_band.txt"))).toEqual([
      [31, -2],
      [62, -1.5],
      [125, 0],
      [250, 1],
      [500, 2],
      [1000, 0.5],
      [2000, -1],
      [4000, -2.5],
      [8000, 3],
      [16000, 4],
    ]);
  });

  it("CSV with a header row and a third column, CR LF line ends", () => {
    expect(curveOf(fixture("csv_header.csv"))).toEqual([
      [20, -3],
      [1000, -3.5],
      [20000, -1],
    ]);
  });

  it("a bare list of 31 gains with a comment, a plus and a Unicode minus", () => {
    const result = parseEqFile(fixture("bare_31.txt"));
    expect(result.frequencies).toEqual(ISO_31_BANDS);
    expect(result.gains.slice(0, 9)).toEqual([-3, -3, -2.5, -2, -1.5, -1, -0.5, 0, 0.5]);
    expect(result.gains[30]).toBe(12);
  });

  it("a bare list of 10 gains behind a byte-order mark with CR line ends", () => {
    expect(parseEqFile(fixture("bare_10_bom_cr.txt"))).toEqual({
      frequencies: BANDS_10,
      gains: [-2, -1.5, 0, 1, 2, 0.5, -1, -2.5, 3, 4],
    });
  });
});
