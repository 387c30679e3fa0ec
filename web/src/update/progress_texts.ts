export interface UpdateDownloadProgress {
  downloaded: number;
  total: number;
  percent: number;
}

export const NO_PROGRESS: UpdateDownloadProgress = { downloaded: 0, total: 0, percent: 0 };

function megabytes(bytes: number): string {
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export function progressSizeText(progress: UpdateDownloadProgress): string {
  const done = megabytes(progress.downloaded);
  return progress.total > 0 ? `${done} / ${megabytes(progress.total)}` : done;
}

export function progressShareText(progress: UpdateDownloadProgress): string {
  return progress.percent > 0 ? `${Math.round(progress.percent)}%` : "连接中…";
}

// A bar that never quite disappears shows the download has begun.
export function progressBarWidth(progress: UpdateDownloadProgress): string {
  return `${Math.max(2, progress.percent)}%`;
}

// Event payloads come from outside: anything unusable counts as no progress.
export function readProgress(payload: unknown): UpdateDownloadProgress {
  const record = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
  const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
  return { downloaded: number(record.downloaded), total: number(record.total), percent: number(record.percent) };
}
