import type { UpdateInfo } from "../update/required_update";

export type SettingsPage = "general" | "about" | "feedback" | "disclaimer";

export const INITIAL_VERSION_TEXT = "0.1.0";
export const FEEDBACK_MAX = 4000;
export const CONTACT_MAX = 200;

export function checkFailedInfo(versionText: string): UpdateInfo {
  return {
    currentVersion: versionText,
    latestVersion: null,
    available: false,
    message: "检查更新失败，请稍后重试。",
    url: null,
  };
}

export function offersDownload(info: UpdateInfo | null): info is UpdateInfo & { url: string } {
  return info !== null && info.available === true && typeof info.url === "string" && info.url !== "";
}

// Counted in UTF-16 code units, as the field counts them.
export function feedbackRefusal(text: string): string | null {
  return text.trim().length < 4 ? "请至少写 4 个字。" : null;
}

// Only a failure inside the page tells its own story; the command's own reasons stay generic.
export function feedbackFailureNotice(failure: unknown): string {
  return failure instanceof Error ? failure.message : "提交失败，请稍后再试。";
}

export function backTarget(page: SettingsPage): SettingsPage {
  return page === "disclaimer" ? "about" : "general";
}

export function pageTitle(page: SettingsPage): string {
  return { general: "设置", about: "关于", feedback: "反馈", disclaimer: "免责声明" }[page];
}
