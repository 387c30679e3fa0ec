import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { App } from "../../src/App";
import { deferred, flush, installFakeBridge, type Route } from "./fake_bridge";
import { IDLE_ENGINE_STATUS } from "../shell_fixture.mjs";

const USER = { id: "u1", email: "player@example.com", createdAt: "2026-01-01T00:00:00Z" };

// What the start and the main layout ask for, with a sign-in that answers tok-2.
function installAppBridge(routes: Record<string, Route>) {
  return installFakeBridge({
    check_for_updates: () => ({ available: false }),
    email_login: () => ({ token: "tok-2", user: USER }),
    get_announcements: () => [],
    cloud_list_presets: () => [],
    audio_engine_status: () => ({ ...IDLE_ENGINE_STATUS }),
    ...routes,
  });
}

const signIn = () => {
  fireEvent.change(screen.getByLabelText("邮箱"), { target: { value: USER.email } });
  fireEvent.change(screen.getByLabelText("密码"), { target: { value: "secret-1" } });
  fireEvent.click(document.querySelector("button[type=submit]")!);
};

describe("account dialog in the frame", () => {
  it("signing out from the main layout keeps the dialog open; signing in again keeps it until closed", async () => {
    window.localStorage.setItem("zorvelin.auth.token", "tok-1");
    installAppBridge({ auth_me: () => USER, auth_logout: () => null });
    render(<App />);
    await act(flush);
    expect(screen.getByRole("navigation", { name: "音频处理" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "账户 player@example.com" }));
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "退出登录" }));
    await act(flush);
    expect(screen.getByText("请先登录后使用澜岑")).toBeInTheDocument();
    expect(screen.getByRole("dialog", { name: "登录" })).toHaveTextContent("已退出登录。");
    expect(screen.queryByRole("button", { name: "关闭" })).toBeNull();

    fireEvent.change(screen.getByLabelText("密码"), { target: { value: "secret-1" } });
    fireEvent.click(document.querySelector("button[type=submit]")!);
    await act(flush);
    expect(screen.getByRole("navigation", { name: "音频处理" })).toBeInTheDocument();
    expect(screen.getByRole("dialog", { name: "账户" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    await act(flush);
    expect(screen.queryByRole("dialog", { name: "账户" })).toBeNull();
    expect(window.localStorage.getItem("zorvelin.auth.token")).toBe("tok-2");
  });

  it("the start-up check's late null for the old token keeps a sign-in made meanwhile", async () => {
    window.localStorage.setItem("zorvelin.auth.token", "tok-1");
    const appCheck = deferred<unknown>();
    let checks = 0;
    installAppBridge({ auth_me: () => (++checks === 1 ? null : appCheck.promise) });
    render(<App />);
    await act(flush);
    signIn();
    await act(flush);
    await act(async () => appCheck.resolve(null));
    await act(flush);
    expect(checks).toBe(2);
    expect(window.localStorage.getItem("zorvelin.auth.token")).toBe("tok-2");
    expect(screen.getByRole("navigation", { name: "音频处理" })).toBeInTheDocument();
  });

  it("signing in from the gate closes the dialog by itself", async () => {
    installAppBridge({});
    render(<App />);
    await act(flush);
    signIn();
    await act(flush);
    expect(screen.getByRole("navigation", { name: "音频处理" })).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
