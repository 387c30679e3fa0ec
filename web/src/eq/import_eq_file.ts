// Reads a chosen equaliser file into a curve, or the message to show instead.
import { parseEqFile } from "./eq_import";

export const UNREADABLE_FILE = "无法解析这个 EQ 文件。";

export type ImportOutcome = { frequencies: number[]; gains: number[]; message: string } | { error: string };

export async function importEqFile(file: File): Promise<ImportOutcome> {
  try {
    const result = parseEqFile(await file.text());
    return { ...result, message: `已从 ${file.name} 导入 ${result.frequencies.length} 个频段` };
  } catch (failure) {
    const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
    return { error: message !== "" ? message : UNREADABLE_FILE };
  }
}
