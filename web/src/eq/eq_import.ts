// Reads an equaliser curve from the text files users have: Equalizer APO filter and
// GraphicEQ lines, frequency/gain pairs in CSV or plain text, bare lists of 31 or 10
// gains.
import { BANDS_10, ISO_31_BANDS, MAX_EQ_POINTS } from "./bands";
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
export const TOO_MANY_POINTS = `EQ 文件的有效频段超过 ${MAX_EQ_POINTS} 个，无法导入。`;

export class EqImportError extends Error {}

const MIN_FILE_HZ = 10;
const MAX_FILE_HZ = 30000;

const HEADING = /^(frequency|freq|hz|频率|增益|gain)/i;
// The frequency and gain texts may use a decimal comma, as files saved in many locales do.
const FILTER = /Fc\s*([0-9.,]+(?:e[+-]?\d+)?)\s*Hz.*?Gain\s*([+\-\u2212]?[0-9.,]+(?:e[+-]?\d+)?)\s*dB/i;
const FILTER_LINE = /^filter\s*\d*\s*:/i;
const GRAPHIC_EQ = /GraphicEQ\s*:\s*/i;
const LETTER_OR_IDEOGRAPH = /[a-z\u4e00-\u9fff]/i;
const LEADING_NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?/i;

// Letters and units around a number vanish ("1000Hz", "-3.5dB", "(+2)"); an exponent
// right after digits and the Unicode minus sign are kept as part of the number.
export function parseNumber(token: string): number | null {
  const marked = token.replace(/\u2212/g, "-").replace(/(?<=[\d.])[eE](?=[+-]?\d)/g, "\u0001");
  const kept = marked.replace(/[^\d.+\-\u0001]/g, "").replace(/\u0001/g, "e");
  if (kept === "") return null;
  const match = LEADING_NUMBER.exec(kept);
  if (!match) return null;
  const value = Number(match[0]);
  return Number.isFinite(value) ? value : null;
}

function decimalText(text: string): string {
  return text.replace(/\u2212/g, "-").replace(",", ".");
}

function filterPoint(line: string): EqPoint[] | null {
  const match = FILTER.exec(line);
  if (!match) return null;
  const frequencyMatch = LEADING_NUMBER.exec(decimalText(match[1]));
  const frequency = frequencyMatch ? Number(frequencyMatch[0]) : NaN;
  const gain = parseNumber(decimalText(match[2]));
  if (!Number.isFinite(frequency) || frequency <= 0 || gain === null) return [];
  return [{ frequency, gain }];
}

function numbersOf(piece: string): number[] {
  return piece
    .replace(/,/g, " ")
    .trim()
    .split(/\s+/)
    .map(parseNumber)
    .filter((n): n is number => n !== null);
}

export function parseEqLine(line: string): EqPoint[] {
  const filter = filterPoint(line);
  if (filter) return filter;
  // A filter without a gain (a high-pass, a notch) changes no band of our curve.
  if (FILTER_LINE.test(line)) return [];
  const graphic = GRAPHIC_EQ.exec(line);
  const list = graphic ? line.slice(graphic.index + graphic[0].length) : line;
  const pieces = list.includes(";") ? list.split(";") : [list];
  const points: EqPoint[] = [];
  for (const piece of pieces) {
    const numbers = numbersOf(piece);
    if (numbers.length >= 2 && numbers[0] > 0) points.push({ frequency: numbers[0], gain: numbers[1] });
  }
  return points;
}

export function parseEqFile(text: string): EqImportResult {
  const lines = text.replace(/^\uFEFF/, "").replace(/\r\n?/g, "\n").split("\n");
  const points: EqPoint[] = [];
  const bareGains: number[] = [];
  for (const raw of lines) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#") || line.startsWith("//") || HEADING.test(line)) continue;
    const found = parseEqLine(line);
    if (found.length > 0) {
      points.push(...found);
      continue;
    }
    const numbers = line
      .split(/[\s,]+/)
      .map(parseNumber)
      .filter((n): n is number => n !== null);
    if (numbers.length === 1 && !LETTER_OR_IDEOGRAPH.test(line)) bareGains.push(numbers[0]);
  }
  if (points.length > 0) {
    const usable = points.filter(
      (p) => Number.isFinite(p.frequency) && p.frequency >= MIN_FILE_HZ && p.frequency <= MAX_FILE_HZ && Number.isFinite(p.gain),
    );
    usable.sort((a, b) => a.frequency - b.frequency);
    if (usable.length < 2) throw new EqImportError(TOO_FEW_POINTS);
    // The engine takes at most this many points; a longer curve would be refused at every start.
    if (usable.length > MAX_EQ_POINTS) throw new EqImportError(TOO_MANY_POINTS);
    return { frequencies: usable.map((p) => p.frequency), gains: usable.map((p) => roundGain(p.gain)) };
  }
  if (bareGains.length === 31) return { frequencies: [...ISO_31_BANDS], gains: bareGains.map(roundGain) };
  if (bareGains.length === 10) return { frequencies: [...BANDS_10], gains: bareGains.map(roundGain) };
  throw new EqImportError(NOTHING_RECOGNISED);
}
