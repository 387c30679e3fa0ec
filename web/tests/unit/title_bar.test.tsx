import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { TitleBar } from "../../src/frame/TitleBar";
import { ANNOUNCEMENT_UNREAD_EVENT, OPEN_ANNOUNCEMENTS_EVENT } from "../../src/page/page_events";
import { flush, installFakeBridge } from "./fake_bridge";

// The window module loads on first use; wait for that, however long a busy machine takes.
const UNTIL_LOADED = { timeout: 60_000 };

describe("bell", () => {
  it.each([
    [3, "公告，3 条未读", true],
    [0, "公告", false],
    ["3", "公告", false],
    [null, "公告", false],
  ])("unread detail %j names it %j", (detail, name, dot) => {
    render(<TitleBar />);
    act(() => {
      window.dispatchEvent(new CustomEvent(ANNOUNCEMENT_UNREAD_EVENT, { detail }));
    });
    const bell = screen.getByRole("button", { name });
    expect(bell.querySelector(".title-bell-dot") !== null).toBe(dot);
  });

  it("asks the announcement centre to open", () => {
    const opened = vi.fn();
    window.addEventListener(OPEN_ANNOUNCEMENTS_EVENT, opened);
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "公告" }));
    window.removeEventListener(OPEN_ANNOUNCEMENTS_EVENT, opened);
    expect(opened).toHaveBeenCalledTimes(1);
  });

  it("marks the header itself as the window's drag region", () => {
    render(<TitleBar />);
    expect(screen.getByRole("banner")).toHaveAttribute("data-zorvelin-drag-region", "true");
  });
});

describe("window buttons", () => {
  it.each([
    ["最小化窗口", "plugin:window|minimize"],
    ["最大化或还原窗口", "plugin:window|toggle_maximize"],
    ["关闭窗口", "plugin:window|close"],
  ])("%s sends %s for the window main", async (name, cmd) => {
    const bridge = installFakeBridge({ [cmd]: () => null });
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name }));
    await vi.waitFor(() => expect(bridge.calls).toEqual([{ cmd, args: { label: "main" } }]), UNTIL_LOADED);
  });

  it("logs one console error when the shell refuses", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeBridge({
      "plugin:window|close": () => Promise.reject("Command plugin:window|close not allowed by ACL"),
    });
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "关闭窗口" }));
    await vi.waitFor(() => expect(error).toHaveBeenCalledTimes(1), UNTIL_LOADED);
    expect(error).toHaveBeenCalledWith(
      "[澜岑] 窗口操作失败",
      "close",
      "Command plugin:window|close not allowed by ACL",
    );
    error.mockRestore();
  });

  it("does nothing outside the shell", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "最小化窗口" }));
    await act(flush);
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
  });
});
