import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { RequiredUpdateScreen } from "../../src/update/RequiredUpdateScreen";
import { SITE_HOME_URL } from "../../src/update/required_update";
import { deferred, flush, installFakeBridge } from "./fake_bridge";
import { APP_VERSION } from "../shell_fixture.mjs";

const UPDATE = {
  currentVersion: APP_VERSION,
  latestVersion: "0.4.0",
  message: "修复：\n爆音问题",
  url: "https://dl/x.exe",
};
const MB = 1024 * 1024;

function setup(download: () => Promise<unknown>) {
  const bridge = installFakeBridge({
    "plugin:event|listen": () => 17,
    "plugin:event|unlisten": () => null,
    download_update: download,
    open_update_page: () => Promise.reject("不允许打开这个地址。"),
  });
  const view = render(<RequiredUpdateScreen update={UPDATE} />);
  return { bridge, view };
}

const push = (bridge: ReturnType<typeof installFakeBridge>, payload: unknown) => {
  const handler = bridge.calls[0].args.handler as number;
  act(() => bridge.emit(handler, { event: "update-download-progress", id: 17, payload }));
};

describe("required-update screen", () => {
  it("subscribes on mount and unsubscribes when removed", async () => {
    const { bridge, view } = setup(() => new Promise(() => {}));
    await act(flush);
    expect(bridge.calls[0].cmd).toBe("plugin:event|listen");
    expect(bridge.calls[0].args).toMatchObject({ event: "update-download-progress", target: { kind: "Any" } });
    view.unmount();
    await act(flush);
    expect(bridge.calls.at(-1)).toEqual({
      cmd: "plugin:event|unlisten",
      args: { event: "update-download-progress", eventId: 17 },
    });
    expect(bridge.callbacks.size).toBe(0);
  });

  it("shows the versions and the message as text with its line breaks", () => {
    setup(() => new Promise(() => {}));
    expect(screen.getByText(`当前版本 ${APP_VERSION}，最新版本 0.4.0。 请更新后继续使用。`)).toBeInTheDocument();
    expect(
      screen.getByText((_, node) => node?.textContent === "修复：\n爆音问题" && node.tagName === "P"),
    ).toBeInTheDocument();
  });

  it("follows the progress while downloading and reports the outcome", async () => {
    const answer = deferred<unknown>();
    const { bridge } = setup(() => answer.promise);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "下载并安装更新" }));
    expect(screen.getByRole("button", { name: "正在下载…" })).toBeDisabled();
    expect(bridge.calls.at(-1)).toEqual({ cmd: "download_update", args: { url: "https://dl/x.exe" } });
    expect(screen.getByText("连接中…")).toBeInTheDocument();
    expect(document.querySelector(".update-bar-fill")).toHaveStyle({ width: "2%" });
    push(bridge, { downloaded: 3 * MB, total: 0, percent: 0 });
    expect(screen.getByText("3.0 MB")).toBeInTheDocument();
    push(bridge, { downloaded: 15 * MB, total: 20 * MB, percent: 75.4 });
    expect(screen.getByText("15.0 MB / 20.0 MB")).toBeInTheDocument();
    expect(screen.getByText("75%")).toBeInTheDocument();
    expect(document.querySelector(".update-bar-fill")).toHaveStyle({ width: "75.4%" });
    await act(async () => answer.resolve("C:\\Temp\\Zorvelin-Update.exe"));
    expect(screen.getByText("安装程序已启动，请完成安装后重新打开澜岑。")).toBeInTheDocument();
    expect(document.querySelector(".update-progress")).toBeNull();
  });

  it("a second download after a failure clears the notice and starts from zero", async () => {
    let attempt = 0;
    const second = deferred<unknown>();
    const { bridge } = setup(() => (++attempt === 1 ? Promise.reject("更新地址必须使用 HTTPS。") : second.promise));
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "下载并安装更新" }));
    await act(flush);
    expect(screen.getByText("更新地址必须使用 HTTPS。")).toBeInTheDocument();
    push(bridge, { downloaded: 9 * MB, total: 10 * MB, percent: 90 });
    fireEvent.click(screen.getByRole("button", { name: "下载并安装更新" }));
    expect(screen.queryByText("更新地址必须使用 HTTPS。")).toBeNull();
    expect(screen.getByText("0.0 MB")).toBeInTheDocument();
    expect(screen.getByText("连接中…")).toBeInTheDocument();
  });

  it("the site link opens the maker's home page and shows no failure", async () => {
    const { bridge } = setup(() => new Promise(() => {}));
    fireEvent.click(screen.getByRole("button", { name: "下载太慢？去官网下载" }));
    await act(flush);
    expect(bridge.calls.at(-1)).toEqual({ cmd: "open_update_page", args: { url: SITE_HOME_URL } });
    expect(screen.queryByText("不允许打开这个地址。")).toBeNull();
  });

  // The native side opens only its own allowed addresses; a home link it refuses would
  // do nothing at all for the user.
  it("the home link is one the native allow list accepts", () => {
    const header = readFileSync(resolve(process.cwd(), "../src/app_shell/shell_commands.h"), "utf8");
    const site = /kSiteOrigin = "([^"]+)"/.exec(header)?.[1];
    expect(site).toMatch(/^https:\/\//);
    expect(SITE_HOME_URL === site || SITE_HOME_URL.startsWith(`${site}/`)).toBe(true);
  });
});
