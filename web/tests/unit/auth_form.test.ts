// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  sanitizeCode,
  sendCodeLabel,
  validateLogin,
  validateRegistration,
  validateSendCode,
} from "../../src/account/auth_form";

describe("registration validation", () => {
  const ok = { email: "a@b.cn", code: "123456", password: "12345678", confirmation: "12345678" };
  const cases: [string, Partial<typeof ok>, string | null][] = [
    ["accepts a complete form", {}, null],
    ["blank e-mail", { email: "   " }, "请填写邮箱。"],
    ["blank e-mail wins over a bad code", { email: "", code: "1" }, "请填写邮箱。"],
    ["five-digit code", { code: "12345" }, "请填写 6 位邮箱验证码。"],
    ["code with a letter", { code: "12345a" }, "请填写 6 位邮箱验证码。"],
    ["code padded with blanks is trimmed", { code: " 123456 " }, null],
    ["code with full-width digits", { code: "１２３４５６" }, "请填写 6 位邮箱验证码。"],
    ["seven-character password", { password: "1234567", confirmation: "1234567" }, "密码至少需要 8 位。"],
    ["blanks count as typed", { password: "  123456", confirmation: "  123456" }, null],
    ["eight characters, other confirmation", { confirmation: "12345679" }, "两次输入的密码不一致。"],
  ];
  it.each(cases)("%s", (_name, change, expected) => {
    expect(validateRegistration({ ...ok, ...change })).toBe(expected);
  });
});

describe("login and send-code validation", () => {
  it.each([
    ["", "x", "请填写邮箱和密码。"],
    ["  ", "x", "请填写邮箱和密码。"],
    ["a@b.cn", "", "请填写邮箱和密码。"],
    ["a@b.cn", " ", null],
  ])("login(%j, %j)", (email, password, expected) => {
    expect(validateLogin(email, password)).toBe(expected);
  });
  it.each([
    ["", "请先填写邮箱。"],
    [" \t", "请先填写邮箱。"],
    ["a@b.cn", null],
  ])("send code with %j", (email, expected) => {
    expect(validateSendCode(email)).toBe(expected);
  });
});

describe("code field", () => {
  it.each([
    ["12ab34", "1234"],
    ["1234567", "123456"],
    ["abc", ""],
    [" 98 76 54 32", "987654"],
  ])("%j keeps %j", (typed, kept) => {
    expect(sanitizeCode(typed)).toBe(kept);
  });
  it.each([
    [0, "发送验证码"],
    [60, "60s"],
    [1, "1s"],
  ])("send button at %i seconds reads %j", (left, label) => {
    expect(sendCodeLabel(left)).toBe(label);
  });
});
