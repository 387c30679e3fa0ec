import { describe, expect, it } from "vitest";
import { getVersion, invoke, isInShell, listen } from "../../src/shell/bridge";
import { installFakeBridge } from "./fake_bridge";
import { APP_VERSION } from "../shell_fixture.mjs";

describe("page bridge module", () => {
  it("outside the shell fails with an Error naming the command", async () => {
    expect(isInShell()).toBe(false);
    await expect(invoke("email_login", {})).rejects.toThrow("无法调用 email_login：页面不在澜岑桌面程序中运行。");
  });

  it("passes a native string failure through unchanged", async () => {
    installFakeBridge({ auth_logout: () => Promise.reject("退出登录失败：HTTP 500") });
    expect(isInShell()).toBe(true);
    await expect(invoke("auth_logout", { token: "t" })).rejects.toBe("退出登录失败：HTTP 500");
  });

  it("asks the shell for its version", async () => {
    const bridge = installFakeBridge({ "plugin:app|version": () => APP_VERSION });
    expect(await getVersion()).toBe(APP_VERSION);
    expect(bridge.calls).toEqual([{ cmd: "plugin:app|version", args: {} }]);
  });

  it("listens for any source and unlistens with the event id", async () => {
    const bridge = installFakeBridge({ "plugin:event|listen": () => 8, "plugin:event|unlisten": () => null });
    const seen: unknown[] = [];
    const stop = await listen("update-download-progress", (event) => seen.push(event.payload));
    const handler = bridge.calls[0].args.handler as number;
    expect(bridge.calls[0]).toEqual({
      cmd: "plugin:event|listen",
      args: { event: "update-download-progress", target: { kind: "Any" }, handler },
    });
    bridge.emit(handler, { event: "update-download-progress", id: 8, payload: { percent: 1 } });
    await stop();
    expect(seen).toEqual([{ percent: 1 }]);
    expect(bridge.calls[1]).toEqual({
      cmd: "plugin:event|unlisten",
      args: { event: "update-download-progress", eventId: 8 },
    });
    expect(bridge.callbacks.size).toBe(0);
  });

  it("drops its callback when the subscription is refused", async () => {
    const bridge = installFakeBridge({
      "plugin:event|listen": () => Promise.reject("Command plugin:event|listen not allowed by ACL"),
    });
    await expect(listen("x", () => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(bridge.callbacks.size).toBe(0);
  });
});
