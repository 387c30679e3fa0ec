// Readers of a failed command call.

export interface CommandErrorInfo {
  code: string;
  message: string;
  path?: string;
  permissionDenied: boolean;
}

const DEFAULT_MESSAGE = "无法写入 Equalizer APO 配置。";
const PERMISSION_PATTERN = /permissiondenied|access is denied|os error 5\b|拒绝访问|需要管理员权限/i;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function recordOf(failure: unknown): Record<string, unknown> | undefined {
  if (isRecord(failure)) return failure;
  if (typeof failure === "string" && failure.trim().startsWith("{")) {
    try {
      const parsed: unknown = JSON.parse(failure);
      return isRecord(parsed) ? parsed : undefined;
    } catch {
      return undefined;
    }
  }
  return undefined;
}

export function readCommandError(failure: unknown): CommandErrorInfo {
  const record = recordOf(failure);
  const code = record && typeof record.code === "string" ? record.code : "";
  let message: string;
  if (record && typeof record.message === "string" && record.message !== "") message = record.message;
  else if (failure instanceof Error) message = failure.message;
  else if (typeof failure === "string") message = failure;
  else message = DEFAULT_MESSAGE;
  const lowerCode = code.toLowerCase();
  const permissionDenied =
    lowerCode === "permissiondenied" || lowerCode === "accessdenied" || PERMISSION_PATTERN.test(message);
  const info: CommandErrorInfo = {
    code: code !== "" ? code : permissionDenied ? "permissionDenied" : "unknown",
    message,
    permissionDenied,
  };
  if (record && typeof record.path === "string") info.path = record.path;
  return info;
}

export function readErrorText(failure: unknown, fallback: string): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return fallback;
}
