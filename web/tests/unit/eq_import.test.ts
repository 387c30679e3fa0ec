// @vitest-environment node
import { describe, expect, it } from "vitest";
import { BANDS_10, ISO_31_BANDS } from "../../src/engine/eq_bands";
import {
  findFilterForm,
  MAX_EQ_FILE_BYTES,
  NOTHING_RECOGNISED,
  parseEqFile,
  parseEqLine,
  parseNumber,
  TOO_FEW_POINTS,
  TOO_MANY_POINTS,
} from "../../src/engine/eq_import";

describe("parseNumber", () => {
  it.each([
    ["1000Hz", 1000],
    ["-3.5dB", -3.5],
    ["(+2)", 2],
    ["1e3", 1000],
    ["2.5E-1", 0.25],
    ["\u22123.5", -3.5],
    ["1.2.3", 1.2],
    [".5", 0.5],
    ["Level-3", -3],
    ["--3", null],
    [".", null],
    ["dB", null],
  ])("%j → %j", (token, value) => {
    expect(parseNumber(token)).toBe(value);
  });
});

describe("parseEqLine", () => {
  it.each([
    ["1000,-3.5", [{ frequency: 1000, gain: -3.5 }]],
    ["1000 -3.5", [{ frequency: 1000, gain: -3.5 }]],
    ["1000\t-3.5\t1.41", [{ frequency: 1000, gain: -3.5 }]],
    [
      "GraphicEQ: 20 -3; 25 -2.5",
      [
        { frequency: 20, gain: -3 },
        { frequency: 25, gain: -2.5 },
      ],
    ],
    ["Filter 1: ON PK Fc 100 Hz Gain -3.0 dB Q 1.41", [{ frequency: 100, gain: -3 }]],
    ["Filter: OFF HSC Fc 8000 Hz Gain +2,5 dB", [{ frequency: 8000, gain: 2.5 }]],
    ["Filter 2: ON PK Fc 1234,5 Hz Gain -3,25 dB Q 1,41", [{ frequency: 1234.5, gain: -3.25 }]],
    ["Filter 3: ON LSC Fc 105.5 Hz Gain \u22124.2 dB Q 0.71", [{ frequency: 105.5, gain: -4.2 }]],
    ["Filter 10: ON HP Fc 30 Hz", []],
    ["Preamp: -6 dB", []],
    ["1000;-3.5", []],
  ])("%j", (line, points) => {
    expect(parseEqLine(line)).toEqual(points);
  });
});

const apoFile = [
  "\uFEFFPreamp: -6 dB",
  "Filter 1: ON PK Fc 100 Hz Gain -3.0 dB Q 1.41",
  "Filter 2: ON LSC Fc 1000 Hz Gain 5 dB Q 0.7",
  "Filter 3: ON HP Fc 30 Hz",
  "Filter 4: ON HSC Fc 8000 Hz Gain 2.5 dB Q 0.7",
].join("\r\n");

const graphicEq127 = (() => {
  const points = Array.from({ length: 127 }, (_, i) => {
    const f = Math.round(20 * 1000 ** (i / 126) * 10) / 10;
    return `${f} ${((i % 9) - 4) / 2}`;
  });
  return `# from an AutoEQ export\nGraphicEQ: ${points.join("; ")}\n`;
})();

const gains31 = ISO_31_BANDS.map((_, i) => String((i % 5) - 2));

describe("parseEqFile", () => {
  const ok: [string, string, number[], number[]][] = [
    ["Equalizer APO filter lines with a BOM and CR LF", apoFile, [100, 1000, 8000], [-3, 5, 2.5]],
    ["a heading and CSV rows", "Frequency,Gain\n20,-3\n20000,-1\n", [20, 20000], [-3, -1]],
    ["CSV rows with a third column", "freq,gain,q\n20,-3,1\n20000,-1,1\n", [20, 20000], [-3, -1]],
    ["a GraphicEQ line with points out of range", "GraphicEQ: 5 0; 20 -3; 25 -2.5; 40000 1", [20, 25], [-3, -2.5]],
    ["rounding and clamping", "100 15\n200 -3.456\n300 -3.455\n", [100, 200, 300], [12, -3.46, -3.45]],
    ["equal frequencies are both kept in file order", "100 1\n100 2\n50 0\n", [50, 100, 100], [0, 1, 2]],
    ["pairs win over bare numbers", "3\n100 1\n4\n200 2\n", [100, 200], [1, 2]],
    ["comma decimals with semicolons are pairs", "GraphicEQ: 100 -1,5; 200 2", [100, 200], [-1, 2]],
    ["lone CR line ends and exponents", "1e2 1\r2E3 -2\r", [100, 2000], [1, -2]],
    ["31 bare gains", gains31.join("\n"), [...ISO_31_BANDS], gains31.map(Number)],
    ["10 bare gains", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", [...BANDS_10], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
    [
      "a ten-band file with comments",
      "// my ten bands\n# 31 Hz first\n-1\n−2\n-3\n-4\n-5\n-6\n-7\n-8\n-9\n-10",
      [...BANDS_10],
      [-1, -2, -3, -4, -5, -6, -7, -8, -9, -10],
    ],
  ];
  it.each(ok)("%s", (_name, text, frequencies, gains) => {
    expect(parseEqFile(text)).toEqual({ frequencies, gains });
  });

  it("reads a 127-point GraphicEQ line", () => {
    const result = parseEqFile(graphicEq127);
    expect(result.frequencies).toHaveLength(127);
    expect(result.frequencies[0]).toBe(20);
    expect(result.frequencies[126]).toBe(20000);
    expect(result.gains.slice(0, 9)).toEqual([-2, -1.5, -1, -0.5, 0, 0.5, 1, 1.5, 2]);
  });

  const failing: [string, string, string][] = [
    ["an empty file", "", NOTHING_RECOGNISED],
    ["30 bare gains", gains31.slice(1).join("\n"), NOTHING_RECOGNISED],
    ["gains with units are not bare", gains31.map((g) => `${g} dB`).join("\n"), NOTHING_RECOGNISED],
    ["a single valid point", "100 1\n5 2\n", TOO_FEW_POINTS],
    ["only a filter without gain", "Filter 1: ON HP Fc 30 Hz\nFilter 2: ON LP Fc 18000 Hz", NOTHING_RECOGNISED],
    [
      "more points than the engine takes",
      Array.from({ length: 257 }, (_, i) => `${20 + i} 0`).join("\n"),
      TOO_MANY_POINTS,
    ],
    // Reading stops at the limit: the filter lines after it are never reached.
    [
      "hundreds of pairs before filter lines",
      [
        ...Array.from({ length: 257 }, (_, i) => `${20 + i} 0`),
        "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1",
        "Filter 2: ON PK Fc 200 Hz Gain 2 dB Q 1",
      ].join("\n"),
      TOO_MANY_POINTS,
    ],
  ];
  it.each(failing)("refuses %s", (_name, text, message) => {
    expect(() => parseEqFile(text)).toThrow(message);
  });

  it("takes exactly 256 points", () => {
    expect(parseEqFile(Array.from({ length: 256 }, (_, i) => `${20 + i} 0`).join("\n")).frequencies).toHaveLength(256);
  });

  it("counts the line 1000;-3.5 as one bare number", () => {
    const lines = ["1000;-3.5", ...new Array(9).fill("0")];
    expect(parseEqFile(lines.join("\n")).gains[0]).toBe(12);
  });
});

// The filter form as one pattern: the plain statement of what the reader looks for,
// too slow for long lines, so the oracle for short ones.
const ONE_PATTERN = /Fc\s*([0-9.,]+(?:e[+-]?\d+)?)\s*Hz.*?Gain\s*([+\-\u2212]?[0-9.,]+(?:e[+-]?\d+)?)\s*dB/i;

describe("findFilterForm", () => {
  it("finds what the one pattern finds, on lines of filter halves, whole and broken, in every order", () => {
    let seed = 46;
    const pick = <T>(items: T[]): T => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return items[seed % items.length];
    };
    const blank = () => pick(["", " ", "  ", "\t", "\u2028"]);
    const number = () => pick(["", "+", "-", "\u2212"]) + pick(["1", "25", "1.5", "3,25", ".", "1e3", "2E-1", "4e"]);
    const half = () =>
      pick([
        () => pick(["Fc", "fC"]) + blank() + number() + blank() + pick(["Hz", "HZ", "H"]),
        () => pick(["Gain", "gain"]) + blank() + number() + blank() + pick(["dB", "DB", "d"]),
        () => pick(["Filter 1: ON PK ", "Q 1.41", "x", ";", " "]),
      ])();
    let found = 0;
    for (let n = 0; n < 20000; n += 1) {
      let line = "";
      const halves = 1 + (seed % 6);
      for (let i = 0; i < halves; i += 1) line += half() + blank();
      const oracle = ONE_PATTERN.exec(line);
      const expected = oracle ? [oracle[1], oracle[2]] : null;
      if (expected && oracle!.index > 0) found += 1;
      expect(findFilterForm(line), JSON.stringify(line)).toEqual(expected);
    }
    // The lines must hold filter forms, and not only at their start, for the test to say anything.
    expect(found).toBeGreaterThan(500);
  });

  it.each([
    ["a later gain when the first has no dB", "Fc 100 Hz Gain 1 Gain -2 dB", ["100", "-2"]],
    ["the first frequency with a gain after it", "Fc 5 Hz Fc 100 Hz Gain 3 dB", ["5", "3"]],
    ["no gain across a line separator", "Fc 5 Hz\u2028Gain 3 dB", null],
    ["a frequency after the separator", "Fc 5 Hz\u2028Fc 6 Hz Gain 3 dB", ["6", "3"]],
    ["a gain before the frequency only", "Gain 3 dB Fc 5 Hz", null],
  ])("%s", (_name, line, texts) => {
    expect(findFilterForm(line)).toEqual(texts);
    const oracle = ONE_PATTERN.exec(line);
    expect(oracle ? [oracle[1], oracle[2]] : null).toEqual(texts);
  });
});

// The lines that cost the most, each as one line filling the size the import takes. A
// reader that scans the rest of the line from every place it could begin takes
// seconds on them (a lazy run between two halves of a pattern, two runs of digits
// before an end); one that reads each character a bounded number of times takes
// milliseconds. The bound only tells the two apart, far above what the slowest
// machine needs; the goal itself is measured by bench/eq_import.bench.ts.
describe("parseEqFile on the worst lines", () => {
  const fill = (unit: string, end = "", start = "") =>
    start + unit.repeat(Math.floor((MAX_EQ_FILE_BYTES - start.length - end.length) / unit.length)) + end;
  it.each([
    ["Fc1Hz over and over", fill("Fc1Hz"), NOTHING_RECOGNISED],
    ["frequencies each followed by a gain without dB", fill("Fc1HzGain1"), NOTHING_RECOGNISED],
    ["a run of digits ending in a letter", fill("1", "x"), NOTHING_RECOGNISED],
    ["a run of digits ending in a point and a letter", fill("2", ".x"), NOTHING_RECOGNISED],
    ["a filter line padded with blanks", fill(" ", "Hz", "Fc 1"), NOTHING_RECOGNISED],
    ["single numbers between semicolons", fill("1;"), NOTHING_RECOGNISED],
  ])("%s", (_name, text, message) => {
    expect(text.length).toBeLessThanOrEqual(MAX_EQ_FILE_BYTES);
    const started = performance.now();
    expect(() => parseEqFile(text)).toThrow(message);
    expect(performance.now() - started).toBeLessThan(1500);
  });

  it("reads a filter at the end of a line of Fc1Hz", () => {
    const text = fill("Fc1Hz", " Gain -2 dB");
    const started = performance.now();
    expect(() => parseEqFile(text)).toThrow("EQ 文件至少需要 2 个有效频段。");
    expect(performance.now() - started).toBeLessThan(1500);
  });
});
