import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { App } from "../../src/App";
import { AUTH_CHANGED_EVENT } from "../../src/page/page_events";
import { deferred, flush, installFakeBridge, type Route } from "./fake_bridge";
import { APP_VERSION, IDLE_ENGINE_STATUS } from "../shell_fixture.mjs";

const USER = { id: "u1", email: "player@example.com", createdAt: "2026-01-01T00:00:00Z" };
const DEMANDING = {
  currentVersion: APP_VERSION,
  latestVersion: "0.4.0",
  available: true,
  message: "修复若干问题",
  url: "https://dl/x.exe",
};

type UpdateAnswer = "demanding" | "no url" | "failing" | "late demanding";
type MeAnswer = "user" | "null" | "failure";
type Branch = "update" | "main" | "gate";

interface Case {
  token: boolean;
  update: UpdateAnswer;
  me: MeAnswer;
  branch: Branch;
  tokenKept: boolean;
  authEvents: number;
  later: string[];
}

// auth_me answers are the same for the dialog's and App's call; the late update
// answer arrives after both of them. `later`: the calls of the views shown afterwards
// (announcements, the engine status and the cloud-preset sync of the main layout, the progress
// subscription of the update screen).
const cases: Case[] = [
  {
    token: false,
    update: "demanding",
    me: "user",
    branch: "update",
    tokenKept: false,
    authEvents: 0,
    later: ["plugin:event|listen"],
  },
  { token: false, update: "no url", me: "user", branch: "gate", tokenKept: false, authEvents: 0, later: [] },
  { token: false, update: "failing", me: "user", branch: "gate", tokenKept: false, authEvents: 0, later: [] },
  {
    token: false,
    update: "late demanding",
    me: "user",
    branch: "update",
    tokenKept: false,
    authEvents: 0,
    later: ["plugin:event|listen"],
  },
  {
    token: true,
    update: "demanding",
    me: "user",
    branch: "update",
    tokenKept: true,
    authEvents: 1,
    later: ["plugin:event|listen"],
  },
  {
    token: true,
    update: "demanding",
    me: "null",
    branch: "update",
    tokenKept: false,
    authEvents: 1,
    later: ["plugin:event|listen"],
  },
  {
    token: true,
    update: "demanding",
    me: "failure",
    branch: "update",
    tokenKept: true,
    authEvents: 0,
    later: ["plugin:event|listen"],
  },
  {
    token: true,
    update: "no url",
    me: "user",
    branch: "main",
    tokenKept: true,
    authEvents: 1,
    later: ["get_announcements", "audio_engine_status", "cloud_list_presets"],
  },
  { token: true, update: "no url", me: "null", branch: "gate", tokenKept: false, authEvents: 1, later: [] },
  { token: true, update: "no url", me: "failure", branch: "gate", tokenKept: true, authEvents: 0, later: [] },
  {
    token: true,
    update: "failing",
    me: "user",
    branch: "main",
    tokenKept: true,
    authEvents: 1,
    later: ["get_announcements", "audio_engine_status", "cloud_list_presets"],
  },
  { token: true, update: "failing", me: "null", branch: "gate", tokenKept: false, authEvents: 1, later: [] },
  { token: true, update: "failing", me: "failure", branch: "gate", tokenKept: true, authEvents: 0, later: [] },
  {
    token: true,
    update: "late demanding",
    me: "user",
    branch: "update",
    tokenKept: true,
    authEvents: 1,
    later: ["get_announcements", "audio_engine_status", "cloud_list_presets", "plugin:event|listen"],
  },
  {
    token: true,
    update: "late demanding",
    me: "null",
    branch: "update",
    tokenKept: false,
    authEvents: 1,
    later: ["plugin:event|listen"],
  },
  {
    token: true,
    update: "late demanding",
    me: "failure",
    branch: "update",
    tokenKept: true,
    authEvents: 0,
    later: ["plugin:event|listen"],
  },
];

function branchShown(): Branch {
  if (screen.queryByText("需要更新澜岑")) return "update";
  if (screen.queryByRole("navigation", { name: "音频处理" })) return "main";
  expect(screen.getByText("请先登录后使用澜岑")).toBeInTheDocument();
  return "gate";
}

describe("start-up", () => {
  it.each(cases)("token $token, update $update, auth_me $me → $branch", async (c) => {
    if (c.token) window.localStorage.setItem("zorvelin.auth.token", "tok-1");
    const late = deferred<unknown>();
    const updateRoute: Route = () => {
      switch (c.update) {
        case "demanding":
          return DEMANDING;
        case "no url":
          return { ...DEMANDING, url: null };
        case "failing":
          return Promise.reject("检查更新失败：HTTP 503");
        case "late demanding":
          return late.promise;
      }
    };
    const meRoute: Route = () =>
      c.me === "user" ? USER : c.me === "null" ? null : Promise.reject("获取账户失败：timeout");
    const bridge = installFakeBridge({
      check_for_updates: updateRoute,
      auth_me: meRoute,
      get_announcements: () => [],
      cloud_list_presets: () => [],
      audio_engine_status: () => ({ ...IDLE_ENGINE_STATUS }),
    });
    let authEvents = 0;
    const count = () => authEvents++;
    window.addEventListener(AUTH_CHANGED_EVENT, count);
    try {
      render(<App />);
      await act(flush);
      if (c.update === "late demanding") {
        await act(async () => late.resolve(DEMANDING));
        await act(flush);
      }
      const expectedStart = c.token ? ["auth_me", "check_for_updates", "auth_me"] : ["check_for_updates"];
      expect(bridge.commands().slice(0, expectedStart.length)).toEqual(expectedStart);
      if (c.token) {
        expect(bridge.calls[0].args).toEqual({ token: "tok-1" });
        expect(bridge.calls[2].args).toEqual({ token: "tok-1" });
      }
      // Then only what the shown views ask for themselves.
      expect(bridge.commands().slice(expectedStart.length)).toEqual(c.later);
      expect(branchShown()).toBe(c.branch);
      expect(window.localStorage.getItem("zorvelin.auth.token")).toBe(c.tokenKept ? "tok-1" : null);
      expect(authEvents).toBe(c.authEvents);
    } finally {
      window.removeEventListener(AUTH_CHANGED_EVENT, count);
    }
  });

  it("outside the shell calls nothing and keeps the gate with an undismissible form", async () => {
    window.localStorage.setItem("zorvelin.auth.token", "tok-1");
    render(<App />);
    await act(flush);
    expect(branchShown()).toBe("gate");
    expect(screen.getByRole("dialog", { name: "登录" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "关闭" })).toBeNull();
  });

  it("without a token the gate's form has no close button and the dialog sends nothing", async () => {
    const bridge = installFakeBridge({ check_for_updates: () => ({ ...DEMANDING, available: false }) });
    render(<App />);
    await act(flush);
    expect(bridge.commands()).toEqual(["check_for_updates"]);
    expect(screen.getByRole("dialog", { name: "登录" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "关闭" })).toBeNull();
    expect(screen.getByTestId("splash")).toBeInTheDocument();
  });

  it("a demanding answer removes the start screen at once", async () => {
    installFakeBridge({ check_for_updates: () => DEMANDING });
    render(<App />);
    await act(flush);
    expect(screen.queryByTestId("splash")).toBeNull();
    expect(screen.getByText(`当前版本 ${APP_VERSION}，最新版本 0.4.0。 请更新后继续使用。`)).toBeInTheDocument();
    expect(screen.queryByRole("dialog", { name: "登录" })).toBeNull();
  });
});

describe("theme at start-up", () => {
  it.each([
    ["light", "light", "light"],
    ["LIGHT", "dark", "dark"],
    ["", "dark", "dark"],
    [null, "dark", "dark"],
  ])("stored %j gives %s and stores %s", async (stored, attribute, kept) => {
    if (stored !== null) window.localStorage.setItem("zorvelin.theme", stored);
    render(<App />);
    await act(flush);
    expect(document.documentElement.getAttribute("data-theme")).toBe(attribute);
    expect(window.localStorage.getItem("zorvelin.theme")).toBe(kept);
  });
});
