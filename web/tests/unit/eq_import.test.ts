import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { BANDS_10, ISO_31_BANDS } from "../../src/eq/bands";
import { NOTHING_RECOGNISED, parseEqFile, parseEqLine, parseNumber, TOO_FEW_POINTS, TOO_MANY_POINTS } from "../../src/eq/eq_import";

const fixture = (name: string) => readFileSync(join(__dirname, "fixtures", "eq", name), "utf8");

describe("parseNumber", () => {
  it.each([
    ["1000Hz", 1000],
    ["-3.5dB", -3.5],
    ["(+2)", 2],
    ["1e3", 1000],
    ["1E3", 1000],
    ["2.5e-1", 0.25],
    ["\u22123.5", -3.5],
    ["\u22126dB", -6],
    ["Filter1:", 1],
    ["7.", 7],
    [".5", 0.5],
    ["--3", null],
    [".", null],
    ["+", null],
    ["dB", null],
    ["Preamp:", null],
  ])("%j → %j", (token, expected) => {
    expect(parseNumber(token)).toBe(expected);
  });
});

describe("parseEqLine", () => {
  it.each([
    ["1000,-3.5", [[1000, -3.5]]],
    ["1000 -3.5", [[1000, -3.5]]],
    ["1000\t-3.5\t1.41", [[1000, -3.5]]],
    ["GraphicEQ: 20 -3; 25 -2.5", [[20, -3], [25, -2.5]]],
    ["graphiceq:20 -3;25 -2.5", [[20, -3], [25, -2.5]]],
    ["Filter 1: ON PK Fc 100 Hz Gain -3.0 dB Q 1.41", [[100, -3]]],
    ["Filter 2: ON LSC Fc 1000 Hz Gain 5 dB Q 0.7", [[1000, 5]]],
    ["Filter: ON HSC Fc 8000 Hz Gain +2.5 dB Q 0.71", [[8000, 2.5]]],
    ["Filter 3: OFF PK Fc 250 Hz Gain 4 dB Q 1", [[250, 4]]],
    ["filter 4: on pk fc 300 hz gain -1 db q 1", [[300, -1]]],
    ["Filter 5: ON PK Fc 62,5 Hz Gain -2,5 dB Q 1,41", [[62.5, -2.5]]],
    ["Filter 6: ON PK Fc 500 Hz Gain \u22124 dB Q 1", [[500, -4]]],
    ["Filter 10: ON HP Fc 30 Hz", []],
    ["Filter 11: ON LP Fc 18000 Hz Q 0.7", []],
    ["Preamp: -6 dB", []],
    ["1000;-3.5", []],
    ["0 5", []],
  ])("%j", (line, expected) => {
    expect(parseEqLine(line).map((p) => [p.frequency, p.gain])).toEqual(expected);
  });
});

const curveOf = (text: string) => {
  const result = parseEqFile(text);
  return result.frequencies.map((f, i) => [f, result.gains[i]]);
};

describe("parseEqFile on the documented examples", () => {
  it.each([
    {
      name: "filter lines with a preamp",
      text: "Preamp: -6 dB\nFilter 1: ON PK Fc 100 Hz Gain -3.0 dB Q 1.41\nFilter 2: ON LSC Fc 1000 Hz Gain 5 dB Q 0.7",
      want: [[100, -3], [1000, 5]],
    },
    { name: "heading and two rows", text: "Frequency,Gain\n20,-3\n20000,-1", want: [[20, -3], [20000, -1]] },
    { name: "rows with a third column", text: "Frequency,Gain\n20,-3,9\n20000,-1,9", want: [[20, -3], [20000, -1]] },
    { name: "points outside 10..30000 Hz", text: "GraphicEQ: 5 0; 20 -3; 25 -2.5; 40000 1", want: [[20, -3], [25, -2.5]] },
    { name: "gains rounded and clamped", text: "100 15\n200 -3.456\n300 -3.455", want: [[100, 12], [200, -3.46], [300, -3.45]] },
    { name: "pairs win over bare numbers", text: "3\n100 1\n4\n200 2", want: [[100, 1], [200, 2]] },
    { name: "equal frequencies kept in file order", text: "500 1\n100 0\n500 2", want: [[100, 0], [500, 1], [500, 2]] },
    { name: "headings in any case and comments skipped", text: "# x\n// y\nHZ DB\n频率 增益\ngain\n100 1\n200 2", want: [[100, 1], [200, 2]] },
    { name: "a gainless filter does not make a point", text: "Filter 10: ON HP Fc 30 Hz\n100 1\n200 2", want: [[100, 1], [200, 2]] },
  ])("$name", ({ text, want }) => {
    expect(curveOf(text)).toEqual(want);
  });

  it("31 bare gains give the ISO bands, 10 give the ten bands", () => {
    const gains31 = Array.from({ length: 31 }, (_, i) => i - 15);
    expect(parseEqFile(gains31.join("\n"))).toEqual({ frequencies: ISO_31_BANDS, gains: gains31.map((g) => Math.max(-12, Math.min(12, g))) });
    expect(parseEqFile("1\n2\n3\n4\n5\n6\n7\n8\n9\n10")).toEqual({ frequencies: BANDS_10, gains: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] });
  });

  it.each([
    ["30 bare gains", Array(30).fill("1").join("\n"), NOTHING_RECOGNISED],
    ["an empty file", "", NOTHING_RECOGNISED],
    ["gains with units are not bare", Array(10).fill("-3 dB").join("\n"), NOTHING_RECOGNISED],
    ["1000;-3.5 is one bare number", "1000;-3.5", NOTHING_RECOGNISED],
    ["one point in range", "GraphicEQ: 5 0; 20 -3; 40000 1", TOO_FEW_POINTS],
    ["only gainless filters and a preamp", "Preamp: -3 dB\nFilter 1: ON HP Fc 30 Hz\nFilter 2: ON LP Fc 16000 Hz", NOTHING_RECOGNISED],
  ])("fails on %s", (_name, text, message) => {
    expect(() => parseEqFile(text)).toThrow(message);
  });

  it("refuses more than 256 points, which the engine would refuse at every start", () => {
    const lines = (n: number) => Array.from({ length: n }, (_, i) => `${20 + i * 10} 0`).join("\n");
    expect(parseEqFile(lines(256)).frequencies).toHaveLength(256);
    expect(() => parseEqFile(lines(257))).toThrow(TOO_MANY_POINTS);
  });
});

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
