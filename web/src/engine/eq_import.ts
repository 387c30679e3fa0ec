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
// eslint-disable-next-line no-control-regex -- U+0001 is the exponent's marker, not text
const LEADING_NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:\u0001[+-]?\d+)?/;

// A token's number: units and other letters fall away; the Unicode minus and an
// exponent ("1e3") keep their meaning.
export function parseNumber(token: string): number | null {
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
const FILTER_FORM = /Fc\s*([0-9.,]+(?:e[+-]?\d+)?)\s*Hz.*?Gain\s*([+\-\u2212]?[0-9.,]+(?:e[+-]?\d+)?)\s*dB/i;
// A filter line names its centre frequency; one without a gain is not a point.
const FILTER_SHAPE = /^filter\b|\bFc\s*[0-9.]+\s*Hz/i;
const GRAPHIC_EQ = /GraphicEQ\s*:\s*/i;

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
    const frequency = parseNumber(filter[1].replace(/,/g, "."));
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
  // `loose`: a pair from a line that is neither a filter nor a GraphicEQ line.
  const found: { point: EqPoint; loose: boolean }[] = [];
  let hasFilters = false;
  const bareGains: number[] = [];
  for (const raw of lines) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#") || line.startsWith("//") || HEADING.test(line)) continue;
    const linePoints = parseEqLine(line);
    if (linePoints.length > 0) {
      const filter = FILTER_FORM.test(line);
      hasFilters ||= filter;
      const loose = !filter && !GRAPHIC_EQ.test(line);
      for (const point of linePoints) found.push({ point, loose });
      continue;
    }
    const numbers = line
      .split(/[,\s]+/)
      .map(parseNumber)
      .filter((n): n is number => n !== null);
    if (numbers.length === 1 && !WORDY.test(line)) bareGains.push(numbers[0]);
  }
  // A filter file's other lines are its header ("Dated: 14-Apr-2023 18:43:55" holds
  // two numbers), not points of the curve.
  const points = found.filter((f) => !(hasFilters && f.loose)).map((f) => f.point);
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
