// @vitest-environment node
import { describe, expect, it } from "vitest";
import { readCommandError, readErrorText } from "../../src/shell/command_errors";

describe("readCommandError", () => {
  const cases: { name: string; failure: unknown; code: string; message: string; path?: string; denied: boolean }[] = [
    {
      name: "text holding a record with only a lower-case access code",
      failure: '{"code":"accessdenied"}',
      code: "accessdenied",
      message: '{"code":"accessdenied"}',
      denied: true,
    },
    {
      name: "plain string saying access is denied in another case",
      failure: "Write failed: ACCESS IS DENIED.",
      code: "permissionDenied",
      message: "Write failed: ACCESS IS DENIED.",
      denied: true,
    },
    { name: "null", failure: null, code: "unknown", message: "无法写入 Equalizer APO 配置。", denied: false },
    { name: "undefined", failure: undefined, code: "unknown", message: "无法写入 Equalizer APO 配置。", denied: false },
    { name: "a number", failure: 42, code: "unknown", message: "无法写入 Equalizer APO 配置。", denied: false },
    {
      name: "text beginning with { that is not JSON",
      failure: "{oops",
      code: "unknown",
      message: "{oops",
      denied: false,
    },
    { name: "text holding a JSON array", failure: " [1]", code: "unknown", message: " [1]", denied: false },
    {
      name: "CommandError object with path",
      failure: { code: "writeFailed", message: "写入失败", path: "C:\\x\\config.txt" },
      code: "writeFailed",
      message: "写入失败",
      path: "C:\\x\\config.txt",
      denied: false,
    },
    {
      name: "record with empty message falls back to the whole text",
      failure: '  {"code":"x","message":""}',
      code: "x",
      message: '  {"code":"x","message":""}',
      denied: false,
    },
    {
      name: "record with non-string path and code",
      failure: { code: 5, message: "需要管理员权限才能继续", path: null },
      code: "permissionDenied",
      message: "需要管理员权限才能继续",
      denied: true,
    },
    {
      name: "Error message",
      failure: new Error("拒绝访问。"),
      code: "permissionDenied",
      message: "拒绝访问。",
      denied: true,
    },
    {
      name: "os error 5 at a word boundary",
      failure: "failed (os error 5)",
      code: "permissionDenied",
      message: "failed (os error 5)",
      denied: true,
    },
    {
      name: "os error 50 is another error",
      failure: "failed (os error 50)",
      code: "unknown",
      message: "failed (os error 50)",
      denied: false,
    },
    {
      name: "code PermissionDenied in any case",
      failure: { code: "PERMISSIONDENIED" },
      code: "PERMISSIONDENIED",
      message: "无法写入 Equalizer APO 配置。",
      denied: true,
    },
    {
      name: "message naming permissionDenied",
      failure: "PermissionDenied: no",
      code: "permissionDenied",
      message: "PermissionDenied: no",
      denied: true,
    },
  ];
  it.each(cases)("$name", ({ failure, code, message, path, denied }) => {
    const info = readCommandError(failure);
    expect(info.code).toBe(code);
    expect(info.message).toBe(message);
    expect(info.permissionDenied).toBe(denied);
    if (path === undefined) expect("path" in info).toBe(false);
    else expect(info.path).toBe(path);
  });
});

describe("readErrorText", () => {
  const cases: [string, unknown, string][] = [
    ["a string stays unchanged", "邮箱或密码错误。", "邮箱或密码错误。"],
    ["an empty string stays empty", "", ""],
    ["an exception gives its message", new Error("bridge missing"), "bridge missing"],
    ["an object gives the fallback", { message: "not used" }, "FALLBACK"],
    ["null gives the fallback", null, "FALLBACK"],
  ];
  it.each(cases)("%s", (_name, failure, expected) => {
    expect(readErrorText(failure, "FALLBACK")).toBe(expected);
  });
});
