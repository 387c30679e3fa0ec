// The equaliser import on the costliest lines, each one line filling the size the
// import takes (the goal: well under 100 ms on the page's main thread). Run by hand:
// npx vitest bench --run bench/eq_import.bench.ts
import { bench, describe } from "vitest";
import { MAX_EQ_FILE_BYTES, parseEqFile } from "../src/engine/eq_import";

const fill = (unit: string, end = "", start = "") =>
  start + unit.repeat(Math.floor((MAX_EQ_FILE_BYTES - start.length - end.length) / unit.length)) + end;

const lines: [string, string][] = [
  ["Fc1Hz over and over", fill("Fc1Hz")],
  ["frequencies each followed by a gain without dB", fill("Fc1HzGain1")],
  ["a run of digits ending in a letter", fill("1", "x")],
  ["a filter line padded with blanks", fill(" ", "Hz", "Fc 1")],
  ["single numbers between semicolons", fill("1;")],
  ["one Fc1Hz per line", fill("Fc1Hz\n")],
];

describe("parseEqFile, 256 KiB", () => {
  for (const [name, text] of lines) {
    bench(
      name,
      () => {
        try {
          parseEqFile(text);
        } catch {
          // Refused, as each of these is: the time to the answer is what counts.
        }
      },
      { iterations: 9, warmupIterations: 1 },
    );
  }
});
