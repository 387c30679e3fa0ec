// Reads the equaliser files users have: Equalizer APO filter and GraphicEQ lines,
// frequency/gain pairs in CSV or plain text, bare lists of 31 or 10 gains.
import { BANDS_10, ISO_31_BANDS, MAX_EQ_POINTS } from "./eq_bands";
import { roundGain } from "./resample";

export interface EqImportResult {
  frequencies: number[];
  gains: number[];
}

export interface EqPoint {
  frequency: number;
  gain: number;
}

export const TOO_FEW_POINTS = "EQ 文件至少需要 2 个有效频段。";
export const NOTHING_RECOGNISED = "没有识别到频率/增益。支持 CSV（如 1000,-3.5）或 TXT（每行 频率 增益）。";
export const TOO_MANY_POINTS = `EQ 文件最多支持 ${MAX_EQ_POINTS} 个频段。`;
// A curve of 256 bands written out with notes is some KiB, a measurement export
// some ten KiB; a file past this is no EQ file, and reading and parsing it would
// hold the page.
export const MAX_EQ_FILE_BYTES = 256 * 1024;
export const FILE_TOO_LARGE = "EQ 文件过大（超过 256 KB），无法导入。";

export class EqImportError extends Error {}

const EXPONENT = "\u0001";
// eslint-disable-next-line no-control-regex -- U+0001 is the exponent's marker, not text
const LEADING_NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:\u0001[+-]?\d+)?/;
// The fraction is one optional group: "\d+\.?\d*" followed by "$" would try every
// split of a long run of digits between its two halves, in time that grows with the
// run's square.
const PLAIN_DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/;

// A token's number: units and other letters fall away; the Unicode minus and an
// exponent ("1e3") keep their meaning.
export function parseNumber(token: string): number | null {
  // Most tokens are plain numbers already.
  if (PLAIN_DECIMAL.test(token)) return Number(token);
  const marked = token.replace(/\u2212/g, "-").replace(/(\d)[eE]([+-]?\d)/g, `$1${EXPONENT}$2`);
  // eslint-disable-next-line no-control-regex -- the exponent's marker survives the clean-up
  const kept = marked.replace(/[^0-9.+\-\u0001]/g, "");
  const match = LEADING_NUMBER.exec(kept);
  if (!match) return null;
  const value = Number(match[0].replace(EXPONENT, "e"));
  return Number.isFinite(value) ? value : null;
}

// Exporters on comma-decimal locales write "Gain -3,5 dB": the comma is read as a point.
// An exponent ("1.5e0") belongs to the number; without it such a line would count as
// a filter without a gain and be dropped.
// The filter form is "Fc … Hz", anything, then "Gain … dB": its two halves are tried
// only where their first word stands, and the gain is the first one after the
// frequency. One pattern with ".*?" between them would scan the rest of the line
// from every "Fc", which a long line of them turns into seconds.
const FILTER_HEAD = /Fc\s*([0-9.,]+(?:e[+-]?\d+)?)\s*Hz/iy;
const FILTER_TAIL = /Gain\s*([+\-\u2212]?[0-9.,]+(?:e[+-]?\d+)?)\s*dB/iy;
// What "anything" stops at, as a pattern's "." does.
const LINE_BREAKS = "\n\r\u2028\u2029";

// Where `word` (lower-case ASCII) stands in the line, in any letter case.
function positionsOf(line: string, word: string): number[] {
  const found: number[] = [];
  for (let at = 0; at + word.length <= line.length; at += 1) {
    let same = true;
    for (let i = 0; i < word.length && same; i += 1) same = (line.charCodeAt(at + i) | 0x20) === word.charCodeAt(i);
    if (same) found.push(at);
  }
  return found;
}

// The first position in the ascending list at or after `at`; the list's length when none.
function firstFrom(sorted: number[], at: number): number {
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (sorted[middle] < at) low = middle + 1;
    else high = middle;
  }
  return low;
}

function matchAt(pattern: RegExp, line: string, at: number): RegExpExecArray | null {
  pattern.lastIndex = at;
  return pattern.exec(line);
}

// The frequency and gain texts of the line's first filter form, if it has one:
// where the one pattern above, lazy between its halves, would first fit.
export function findFilterForm(line: string): [string, string] | null {
  const tails: { at: number; gain: string }[] = [];
  for (const at of positionsOf(line, "gain")) {
    const tail = matchAt(FILTER_TAIL, line, at);
    if (tail) tails.push({ at, gain: tail[1] });
  }
  if (tails.length === 0) return null;
  const tailStarts = tails.map((t) => t.at);
  const breaks: number[] = [];
  for (let at = 0; at < line.length; at += 1) if (LINE_BREAKS.includes(line[at])) breaks.push(at);
  for (const at of positionsOf(line, "fc")) {
    const head = matchAt(FILTER_HEAD, line, at);
    if (!head) continue;
    const end = at + head[0].length;
    const tail = firstFrom(tailStarts, end);
    if (tail === tails.length) break;
    const lineBreak = firstFrom(breaks, end);
    if (lineBreak < breaks.length && breaks[lineBreak] < tails[tail].at) continue;
    return [head[1], tails[tail].gain];
  }
  return null;
}

// A filter line names its centre frequency; one without a gain is not a point.
const FILTER_SHAPE = /^filter\b|\bFc\s*[0-9.]+\s*Hz/i;
const GRAPHIC_EQ = /GraphicEQ\s*:\s*/i;

// The first `limit` numbers of the tokens: no reader needs more than two, and a
// line of thousands of tokens is then read no further.
function firstNumbers(tokens: string[], limit: number): number[] {
  const numbers: number[] = [];
  for (const token of tokens) {
    const n = parseNumber(token);
    if (n !== null && numbers.push(n) >= limit) break;
  }
  return numbers;
}

function numbersOf(piece: string): number[] {
  return firstNumbers(piece.replace(/,/g, " ").trim().split(/\s+/), 2);
}

export function parseEqLine(line: string): EqPoint[] {
  return readLine(line).points;
}

// The line's points, and whether they come from its filter form.
function readLine(line: string): { points: EqPoint[]; filter: boolean } {
  const filter = findFilterForm(line);
  if (filter) {
    const frequency = parseNumber(filter[0].replace(/,/g, "."));
    const gain = parseNumber(filter[1].replace(/,/g, "."));
    const points = frequency !== null && frequency > 0 && gain !== null ? [{ frequency, gain }] : [];
    return { points, filter: true };
  }
  if (FILTER_SHAPE.test(line)) return { points: [], filter: false };
  const graphic = GRAPHIC_EQ.exec(line);
  const list = graphic ? line.slice(graphic.index + graphic[0].length) : line;
  const pieces = list.includes(";") ? list.split(";") : [list];
  const points: EqPoint[] = [];
  for (const piece of pieces) {
    const numbers = numbersOf(piece);
    if (numbers.length >= 2 && numbers[0] > 0) points.push({ frequency: numbers[0], gain: numbers[1] });
  }
  return { points, filter: false };
}

const HEADING = /^(frequency|freq|hz|频率|增益|gain)/i;
const WORDY = /[a-zA-Z\u4e00-\u9fff]/;

const usable = (p: EqPoint) =>
  Number.isFinite(p.frequency) && p.frequency >= 10 && p.frequency <= 30000 && Number.isFinite(p.gain);

export function parseEqFile(text: string): EqImportResult {
  const lines = text
    .replace(/^\uFEFF/, "")
    .replace(/\r\n?/g, "\n")
    .split("\n");
  // `loose`: a pair from a line that is neither a filter nor a GraphicEQ line.
  const found: { point: EqPoint; loose: boolean }[] = [];
  let hasFilters = false;
  let usableFixed = 0;
  let usableLoose = 0;
  const bareGains: number[] = [];
  for (const raw of lines) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#") || line.startsWith("//") || HEADING.test(line)) continue;
    // The commonest line of a bare list, read as the steps below would read it.
    if (PLAIN_DECIMAL.test(line)) {
      bareGains.push(Number(line));
      continue;
    }
    const { points: linePoints, filter } = readLine(line);
    if (linePoints.length > 0) {
      hasFilters ||= filter;
      const loose = !filter && !GRAPHIC_EQ.test(line);
      for (const point of linePoints) {
        found.push({ point, loose });
        if (usable(point)) {
          if (loose) usableLoose += 1;
          else usableFixed += 1;
        }
      }
      // Past the band limit the file is refused whatever follows, so the rest is not
      // read. Pairs count while no filter line has come: a filter file's header is a
      // few lines, never hundreds of pairs.
      if (usableFixed + (hasFilters ? 0 : usableLoose) > MAX_EQ_POINTS) throw new EqImportError(TOO_MANY_POINTS);
      continue;
    }
    // A line with words is no bare gain, whatever numbers it holds.
    if (WORDY.test(line)) continue;
    const numbers = firstNumbers(line.split(/[,\s]+/), 2);
    if (numbers.length === 1) bareGains.push(numbers[0]);
  }
  // A filter file's other lines are its header ("Dated: 14-Apr-2023 18:43:55" holds
  // two numbers), not points of the curve.
  const points = found.filter((f) => !(hasFilters && f.loose)).map((f) => f.point);
  if (points.length > 0) {
    const kept = points.filter(usable).sort((a, b) => a.frequency - b.frequency);
    if (kept.length < 2) throw new EqImportError(TOO_FEW_POINTS);
    if (kept.length > MAX_EQ_POINTS) throw new EqImportError(TOO_MANY_POINTS);
    return { frequencies: kept.map((p) => p.frequency), gains: kept.map((p) => roundGain(p.gain)) };
  }
  if (bareGains.length === 31) return { frequencies: [...ISO_31_BANDS], gains: bareGains.map(roundGain) };
  if (bareGains.length === 10) return { frequencies: [...BANDS_10], gains: bareGains.map(roundGain) };
  throw new EqImportError(NOTHING_RECOGNISED);
}
