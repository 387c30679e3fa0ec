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

export class EqImportError extends Error {}

const EXPONENT = "\u0001";
const LEADING_NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:\u0001[+-]?\d+)?/;

// A token's number: units and other letters fall away; the Unicode minus and an
// exponent ("1e3") keep their meaning.
export function parseNumber(token: string): number | null {
  const marked = token.replace(/\u2212/g, "-").replace(/(\d)[eE]([+-]?\d)/g, `$1${EXPONENT}$2`);
  const kept = marked.replace(/[^0-9.+\-\u0001]/g, "");
  const match = LEADING_NUMBER.exec(kept);
  if (!match) return null;
  const value = Number(match[0].replace(EXPONENT, "e"));
  return Number.isFinite(value) ? value : null;
}

// Exporters on comma-decimal locales write "Gain -3,5 dB": the comma is read as a point.
const FILTER_FORM = /Fc\s*([0-9.,]+)\s*Hz.*?Gain\s*([+\-\u2212]?[0-9.,]+)\s*dB/i;
// A filter line names its centre frequency; one without a gain is not a point.
const FILTER_SHAPE = /^filter\b|\bFc\s*[0-9.]+\s*Hz/i;
const GRAPHIC_EQ = /GraphicEQ\s*:\s*/i;

function leadingDecimal(text: string): number | null {
  const match = /^\d+\.?\d*|^\.\d+/.exec(text);
  if (!match) return null;
  const value = Number(match[0]);
  return Number.isFinite(value) ? value : null;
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
  const filter = FILTER_FORM.exec(line);
  if (filter) {
    const frequency = leadingDecimal(filter[1].replace(/,/g, "."));
    const gain = parseNumber(filter[2].replace(/,/g, "."));
    return frequency !== null && frequency > 0 && gain !== null ? [{ frequency, gain }] : [];
  }
  if (FILTER_SHAPE.test(line)) return [];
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

const HEADING = /^(frequency|freq|hz|频率|增益|gain)/i;
const WORDY = /[a-zA-Z\u4e00-\u9fff]/;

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
      .split(/[,\s]+/)
      .map(parseNumber)
      .filter((n): n is number => n !== null);
    if (numbers.length === 1 && !WORDY.test(line)) bareGains.push(numbers[0]);
  }
  if (points.length > 0) {
    const usable = points
      .filter((p) => Number.isFinite(p.frequency) && p.frequency >= 10 && p.frequency <= 30000 && Number.isFinite(p.gain))
      .sort((a, b) => a.frequency - b.frequency);
    if (usable.length < 2) throw new EqImportError(TOO_FEW_POINTS);
    if (usable.length > MAX_EQ_POINTS) throw new EqImportError(TOO_MANY_POINTS);
    return { frequencies: usable.map((p) => p.frequency), gains: usable.map((p) => roundGain(p.gain)) };
  }
  if (bareGains.length === 31) return { frequencies: [...ISO_31_BANDS], gains: bareGains.map(roundGain) };
  if (bareGains.length === 10) return { frequencies: [...BANDS_10], gains: bareGains.map(roundGain) };
  throw new EqImportError(NOTHING_RECOGNISED);
}
