// @vitest-environment node
import { describe, expect, it } from "vitest";
import { progressBarWidth, progressShareText, progressSizeText, readProgress } from "../../src/update/progress_texts";
import { requiredUpdateOf } from "../../src/update/required_update";
import { APP_VERSION } from "../shell_fixture.mjs";

const MB = 1024 * 1024;

describe("download progress texts", () => {
  const cases: [string, { downloaded: number; total: number; percent: number }, string, string, string][] = [
    ["nothing yet", { downloaded: 0, total: 0, percent: 0 }, "0.0 MB", "连接中…", "2%"],
    ["no length announced", { downloaded: 5.25 * MB, total: 0, percent: 0 }, "5.3 MB", "连接中…", "2%"],
    ["half way", { downloaded: 10 * MB, total: 20 * MB, percent: 50 }, "10.0 MB / 20.0 MB", "50%", "50%"],
    [
      "a fraction rounds",
      { downloaded: 1536 * 1024, total: 30 * MB, percent: 5.04 },
      "1.5 MB / 30.0 MB",
      "5%",
      "5.04%",
    ],
    ["under two percent", { downloaded: 100, total: 30 * MB, percent: 1.4 }, "0.0 MB / 30.0 MB", "1%", "2%"],
    ["done", { downloaded: 20 * MB, total: 20 * MB, percent: 100 }, "20.0 MB / 20.0 MB", "100%", "100%"],
  ];
  it.each(cases)("%s", (_name, progress, size, share, bar) => {
    expect(progressSizeText(progress)).toBe(size);
    expect(progressShareText(progress)).toBe(share);
    expect(progressBarWidth(progress)).toBe(bar);
  });

  it("reads unusable payloads as no progress", () => {
    expect(readProgress(null)).toEqual({ downloaded: 0, total: 0, percent: 0 });
    expect(readProgress({ downloaded: "5", total: 10, percent: Number.NaN })).toEqual({
      downloaded: 0,
      total: 10,
      percent: 0,
    });
  });
});

describe("which update answer demands the update", () => {
  const base = {
    currentVersion: APP_VERSION,
    latestVersion: "0.4.0",
    available: true,
    message: "新版本",
    url: "https://d/x.exe",
  };
  const cases: [string, unknown, boolean][] = [
    ["available with version and url", base, true],
    ["url null", { ...base, url: null }, false],
    ["url empty", { ...base, url: "" }, false],
    ["latest version missing", { ...base, latestVersion: undefined }, false],
    ["latest version empty", { ...base, latestVersion: "" }, false],
    ["not available", { ...base, available: false }, false],
    ["available as a string", { ...base, available: "true" }, false],
    ["null answer", null, false],
    ["a string answer", "更新服务器暂不可用", false],
  ];
  it.each(cases)("%s", (_name, answer, demands) => {
    const update = requiredUpdateOf(answer);
    expect(update !== null).toBe(demands);
    if (update)
      expect(update).toEqual({
        currentVersion: APP_VERSION,
        latestVersion: "0.4.0",
        message: "新版本",
        url: "https://d/x.exe",
      });
  });
});
