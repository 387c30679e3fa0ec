import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { SettingsDialog } from "../../src/settings/SettingsDialog";
import { deferred, flush, installFakeBridge, type Route } from "./fake_bridge";
import { APP_VERSION } from "../shell_fixture.mjs";

function renderSettings(theme: "dark" | "light" = "dark") {
  const onClose = vi.fn();
  const onThemeChange = vi.fn();
  const view = render(<SettingsDialog open theme={theme} onThemeChange={onThemeChange} onClose={onClose} />);
  return { ...view, onClose, onThemeChange };
}

const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));

const shellRoutes = (extra: Record<string, Route> = {}): Record<string, Route> => ({
  "plugin:app|version": () => APP_VERSION,
  get_autostart: () => false,
  ...extra,
});

describe("opening", () => {
  it("asks for the version and autostart, and shows them", async () => {
    const bridge = installFakeBridge(shellRoutes({ get_autostart: () => true }));
    renderSettings();
    expect(screen.getByText("0.1.0")).toBeInTheDocument();
    await act(flush);
    expect(bridge.commands()).toEqual(["plugin:app|version", "get_autostart"]);
    expect(bridge.calls[0].args).toEqual({});
    expect(screen.getByText(APP_VERSION)).toBeInTheDocument();
    expect(screen.getByRole("switch")).toHaveAttribute("aria-checked", "true");
  });

  it("outside the shell keeps 0.1.0, and a check shows the failure text", async () => {
    renderSettings();
    await act(flush);
    click("检查更新");
    await act(flush);
    expect(screen.getByText("0.1.0")).toBeInTheDocument();
    expect(screen.getByText("检查更新失败，请稍后重试。")).toBeInTheDocument();
  });

  it("Escape and a press on the dimmed area close it; a press inside does not", () => {
    const { onClose } = renderSettings();
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("starts on the general page when opened again after the disclaimer", () => {
    const view = renderSettings();
    click(/^关于澜岑/);
    click(/^免责声明/);
    expect(screen.getByRole("heading", { name: "免责声明" })).toBeInTheDocument();
    click("返回");
    expect(screen.getByRole("heading", { name: "关于" })).toBeInTheDocument();
    view.rerender(
      <SettingsDialog open={false} theme="dark" onThemeChange={view.onThemeChange} onClose={view.onClose} />,
    );
    view.rerender(<SettingsDialog open theme="dark" onThemeChange={view.onThemeChange} onClose={view.onClose} />);
    expect(screen.getByRole("heading", { name: "设置" })).toBeInTheDocument();
  });
});

describe("software update", () => {
  const info = {
    currentVersion: APP_VERSION,
    latestVersion: "0.4.0",
    available: true,
    message: "发现新版本 0.4.0",
    url: "https://dl/x.exe",
  };

  it.each([
    ["with an address offers the download", info, true],
    ["without an address shows the message only", { ...info, url: null }, false],
    [
      "no update offers nothing",
      { ...info, available: false, latestVersion: APP_VERSION, message: "已是最新版本" },
      false,
    ],
  ])("an answer %s", async (_name, answer, offered) => {
    installFakeBridge(shellRoutes({ "plugin:app|version": () => "9.9.9", check_for_updates: () => answer }));
    renderSettings();
    await act(flush);
    click("检查更新");
    await act(flush);
    const message = screen.getByText(answer.message);
    expect(message).toHaveClass(answer.available ? "available" : "settings-update-message");
    expect(message.classList.contains("available")).toBe(answer.available);
    expect(screen.getByText(APP_VERSION)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "下载并安装更新" }) !== null).toBe(offered);
  });

  it("a download's outcome replaces the message", async () => {
    let download: Route = () => "C:\\Temp\\Zorvelin-Update.exe";
    const bridge = installFakeBridge(
      shellRoutes({ check_for_updates: () => info, download_update: (args) => download(args) }),
    );
    renderSettings();
    await act(flush);
    click("检查更新");
    await act(flush);
    click("下载并安装更新");
    await act(flush);
    expect(bridge.calls.at(-1)).toEqual({ cmd: "download_update", args: { url: "https://dl/x.exe" } });
    expect(screen.getByText("安装程序已启动，请完成安装。")).toBeInTheDocument();
    download = () => Promise.reject("下载更新失败：HTTP 404");
    click("下载并安装更新");
    await act(flush);
    expect(screen.getByText("下载更新失败：HTTP 404")).toHaveClass("available");
  });

  it("keeps the check button disabled while checking", async () => {
    const answer = deferred<unknown>();
    installFakeBridge(shellRoutes({ check_for_updates: () => answer.promise }));
    renderSettings();
    await act(flush);
    click("检查更新");
    expect(screen.getByRole("button", { name: "检查更新" })).toBeDisabled();
    await act(async () => answer.reject("x"));
    expect(screen.getByRole("button", { name: "检查更新" })).toBeEnabled();
  });
});

describe("start with Windows", () => {
  it.each([
    ["success turns it on", () => null, "true"],
    ["failure leaves it off", () => Promise.reject("拒绝访问。"), "false"],
  ] as [string, Route, string][])("%s", async (_name, route, checked) => {
    const answer = deferred<void>();
    const bridge = installFakeBridge(shellRoutes({ set_autostart: (args) => answer.promise.then(() => route(args)) }));
    renderSettings();
    await act(flush);
    fireEvent.click(screen.getByRole("switch"));
    expect(screen.getByRole("switch")).toBeDisabled();
    await act(async () => answer.resolve());
    await act(flush);
    expect(bridge.calls.at(-1)).toEqual({ cmd: "set_autostart", args: { enabled: true } });
    expect(screen.getByRole("switch")).toHaveAttribute("aria-checked", checked);
    expect(screen.getByRole("switch")).toBeEnabled();
    expect(screen.queryByText("拒绝访问。")).toBeNull();
  });
});

describe("theme buttons", () => {
  it("mark the given theme and report the chosen one", () => {
    const { onThemeChange } = renderSettings("light");
    expect(screen.getByRole("button", { name: "白天模式" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "黑夜模式" })).toHaveAttribute("aria-pressed", "false");
    click("黑夜模式");
    click("白天模式");
    expect(onThemeChange.mock.calls).toEqual([["dark"], ["light"]]);
  });
});

describe("feedback", () => {
  const openFeedback = () => click(/^提交反馈.*问题/);
  const text = () => screen.getByLabelText("反馈内容") as HTMLTextAreaElement;
  const contact = () => screen.getByLabelText("联系方式（可选）") as HTMLInputElement;

  it("refuses fewer than four characters after trimming", async () => {
    const bridge = installFakeBridge(shellRoutes());
    renderSettings();
    await act(flush);
    openFeedback();
    fireEvent.change(text(), { target: { value: "  太吵了  " } });
    click("提交反馈");
    await act(flush);
    expect(screen.getByText("请至少写 4 个字。")).toBeInTheDocument();
    expect(bridge.commands()).not.toContain("submit_feedback");
  });

  it("sends four characters trimmed, then empties both fields", async () => {
    const bridge = installFakeBridge(shellRoutes({ submit_feedback: () => true }));
    renderSettings();
    await act(flush);
    openFeedback();
    fireEvent.change(text(), { target: { value: " 声音太吵 " } });
    fireEvent.change(contact(), { target: { value: "  qq 1234 " } });
    click("提交反馈");
    await act(flush);
    expect(bridge.calls.at(-1)).toEqual({
      cmd: "submit_feedback",
      args: { message: "声音太吵", contact: "qq 1234", category: "general" },
    });
    expect(screen.getByText("反馈已提交，谢谢。")).toBeInTheDocument();
    expect(text().value).toBe("");
    expect(contact().value).toBe("");
  });

  it.each([
    ["a command failure shows the generic notice", "提交反馈失败：HTTP 500", "提交失败，请稍后再试。"],
    ["a failure inside the page shows its own message", new Error("bridge gone"), "bridge gone"],
  ])("%s and keeps the text", async (_name, failure, notice) => {
    installFakeBridge(shellRoutes({ submit_feedback: () => Promise.reject(failure) }));
    renderSettings();
    await act(flush);
    openFeedback();
    fireEvent.change(text(), { target: { value: "四个字了" } });
    click("提交反馈");
    await act(flush);
    expect(screen.getByText(notice)).toBeInTheDocument();
    expect(text().value).toBe("四个字了");
  });

  it("limits the fields to 4000 and 200 characters", () => {
    renderSettings();
    openFeedback();
    expect(text()).toHaveAttribute("maxLength", "4000");
    expect(contact()).toHaveAttribute("maxLength", "200");
  });

  it("outside the shell a submission shows the missing bridge's message", async () => {
    renderSettings();
    openFeedback();
    fireEvent.change(text(), { target: { value: "四个字了" } });
    click("提交反馈");
    await act(flush);
    expect(screen.getByText("无法调用 submit_feedback：页面不在澜岑桌面程序中运行。")).toBeInTheDocument();
  });
});
