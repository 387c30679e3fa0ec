// Which announcements the user has read, kept across starts.
import { readItem, writeItem } from "../page/local_store";
import { ANNOUNCEMENTS_READ_KEY } from "../page/storage_keys";

export interface Announcement {
  id: string;
  title: string;
  body: string;
  level: string;
  createdAt: string;
}

export function parseReadIds(text: string | null): string[] {
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

export function uniqueIds(ids: readonly string[]): string[] {
  return [...new Set(ids)];
}

export function loadReadIds(): string[] {
  return parseReadIds(readItem(ANNOUNCEMENTS_READ_KEY));
}

// Returns what was meant to be stored, so callers follow it even when the write fails.
export function saveReadIds(ids: readonly string[]): string[] {
  const unique = uniqueIds(ids);
  writeItem(ANNOUNCEMENTS_READ_KEY, JSON.stringify(unique));
  return unique;
}

export function unreadOf(list: readonly Announcement[], readIds: readonly string[]): Announcement[] {
  const read = new Set(readIds);
  return list.filter((entry) => !read.has(entry.id));
}

export function formatCreatedAt(createdAt: string): string {
  if (createdAt === "") return "";
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? createdAt : date.toLocaleString("zh-CN");
}

export type ToastTone = "critical" | "warning" | "neutral";

export function toastTone(level: string): ToastTone {
  return level === "critical" || level === "warning" ? level : "neutral";
}
