// The script the shell injects, run in a fresh context per case with a fake transport.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { createContext, runInContext } from "node:vm";
import { describe, expect, it } from "vitest";
import { APP_VERSION } from "../shell_fixture.mjs";

const SOURCE = readFileSync(join(process.cwd(), "injected/bridge.js"), "utf8");

interface Harness {
  api: {
    invoke(cmd: string, args?: unknown): Promise<unknown>;
    callback(fn: (m: unknown) => void): number;
    uncallback(id: number): void;
    metadata: { window: { label: string } };
  };
  sent: [number, string, string][];
  answer(id: number, ok: unknown, json: string | undefined): void;
  emit(id: number, json: string): void;
  refuse(id: number, message: string): void;
  ready(): void;
  fail(error: unknown): void;
  press(target: { getAttribute(name: string): string | null }, button: number, detail: number): boolean;
  context: Record<string, unknown>;
}

function load(options: { transport?: "fake" | "none" | "qt"; readyAtOnce?: boolean } = {}): Harness {
  const sent: [number, string, string][] = [];
  const listeners: ((event: unknown) => void)[] = [];
  let answered!: (id: number, ok: unknown, json: string | undefined) => void;
  let emitted!: (id: number, json: string) => void;
  let refused: (id: number, message: string) => void = () => {};
  let ready!: (send: (id: number, cmd: string, args: string) => void) => void;
  let fail!: (error: unknown) => void;
  const context: Record<string, unknown> = {
    addEventListener: (type: string, fn: (event: unknown) => void) => type === "mousedown" && listeners.push(fn),
  };
  context.window = context;
  const sender = (id: number, cmd: string, args: string) => sent.push([id, cmd, args]);
  if (options.transport !== "none" && options.transport !== "qt") {
    context.__ZORVELIN_TRANSPORT__ = (a: typeof answered, e: typeof emitted, r: typeof ready, f: typeof fail) => {
      answered = a;
      emitted = e;
      ready = r;
      fail = f;
      if (options.readyAtOnce !== false) r(sender);
    };
  }
  if (options.transport === "qt") {
    const signal = () => {
      const slots: ((...args: unknown[]) => void)[] = [];
      return {
        connect: (fn: (...args: unknown[]) => void) => slots.push(fn),
        fire: (...args: unknown[]) => slots.forEach((s) => s(...args)),
      };
    };
    const bridge = { answered: signal(), emitted: signal(), refused: signal(), call: sender };
    context.qt = { webChannelTransport: {} };
    context.QWebChannel = function (_transport: unknown, init: (channel: unknown) => void) {
      init({ objects: { bridge } });
    };
    answered = (id, ok, json) => bridge.answered.fire(id, ok, json);
    emitted = (id, json) => bridge.emitted.fire(id, json);
    refused = (id, message) => bridge.refused.fire(id, message);
  }
  createContext(context);
  runInContext(SOURCE, context);
  return {
    api: context.__ZORVELIN__ as Harness["api"],
    sent,
    answer: (id, ok, json) => answered(id, ok, json),
    emit: (id, json) => emitted(id, json),
    refuse: (id, message) => refused(id, message),
    ready: () => ready(sender),
    fail: (error) => fail(error),
    press: (target, button, detail) => {
      let prevented = false;
      listeners.forEach((fn) => fn({ target, button, detail, preventDefault: () => (prevented = true) }));
      return prevented;
    },
    context,
  };
}

const settled = (promise: Promise<unknown>) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error }),
  );

describe("injected bridge", () => {
  it("sends each call with its own id and settles with the value", async () => {
    const h = load();
    const first = h.api.invoke("auth_me", { token: "t" });
    const second = h.api.invoke("get_autostart");
    expect(h.sent).toEqual([
      [1, "auth_me", '{"token":"t"}'],
      [2, "get_autostart", "{}"],
    ]);
    h.answer(2, true, "false");
    h.answer(1, true, '{"id":"u","email":"e","createdAt":"c"}');
    expect(await first).toEqual({ id: "u", email: "e", createdAt: "c" });
    expect(await second).toBe(false);
  });

  it.each([
    ["a message string stays a string", '"登录失败：HTTP 401"', "登录失败：HTTP 401"],
    [
      "a CommandError stays a plain object",
      '{"code":"permissionDenied","message":"拒绝访问","path":null}',
      { code: "permissionDenied", message: "拒绝访问", path: null },
    ],
  ])("rejects with the native value unchanged: %s", async (_name, json, value) => {
    const h = load();
    const call = settled(h.api.invoke("x"));
    h.answer(1, false, json);
    const outcome = (await call) as { ok: boolean; error: unknown };
    expect(outcome.ok).toBe(false);
    expect(outcome.error).toEqual(value);
    expect(outcome.error instanceof Error).toBe(false);
  });

  it("rejects a call the shell refused with an Error, exactly once", async () => {
    const h = load({ transport: "qt" });
    const call = settled(h.api.invoke("get_autostart"));
    h.refuse(1, "calls from this page are refused");
    h.answer(1, true, "true");
    const outcome = (await call) as { ok: boolean; error: { message: string } };
    expect(outcome.ok).toBe(false);
    // Made in the script's own context, so its Error is not this one's.
    expect(Object.prototype.toString.call(outcome.error)).toBe("[object Error]");
    expect(outcome.error.message).toBe("Zorvelin bridge: calls from this page are refused");
  });

  it("settles exactly once and ignores unknown ids", async () => {
    const h = load();
    const call = h.api.invoke("x");
    h.answer(99, true, "1");
    h.answer(1, true, "2");
    h.answer(1, false, '"late"');
    expect(await call).toBe(2);
  });

  it("queues calls until the transport is ready", async () => {
    const h = load({ readyAtOnce: false });
    const call = h.api.invoke("check_for_updates");
    expect(h.sent).toEqual([]);
    h.ready();
    expect(h.sent).toEqual([[1, "check_for_updates", "{}"]]);
    h.answer(1, true, "null");
    expect(await call).toBeNull();
  });

  it("rejects with an Error when no transport can be had", async () => {
    const none = load({ transport: "none" });
    const outcome = (await settled(none.api.invoke("x"))) as { ok: boolean; error: unknown };
    expect(outcome.ok).toBe(false);
    expect((outcome.error as Error).message).toMatch(/no web channel transport/);
    const failing = load({ readyAtOnce: false });
    const queued = settled(failing.api.invoke("y"));
    failing.fail("channel closed");
    expect(((await queued) as { error: Error }).error.message).toBe("channel closed");
  });

  it("rejects with an Error for an unreadable answer", async () => {
    const h = load();
    const call = settled(h.api.invoke("x"));
    h.answer(1, true, "{not json");
    expect(((await call) as { error: unknown }).error).toHaveProperty("message");
  });

  it("delivers events to registered callbacks until forgotten", () => {
    const h = load();
    const seen: unknown[] = [];
    const id = h.api.callback((m) => seen.push(m));
    h.emit(id, '{"event":"update-download-progress","id":4,"payload":{"percent":5}}');
    h.api.uncallback(id);
    h.emit(id, '{"event":"update-download-progress","id":4,"payload":{"percent":6}}');
    expect(seen).toEqual([{ event: "update-download-progress", id: 4, payload: { percent: 5 } }]);
  });

  it("is frozen, names the window main and forgets the transport seam", () => {
    const h = load();
    expect(Object.isFrozen(h.api)).toBe(true);
    expect(Object.isFrozen(h.api.metadata.window)).toBe(true);
    expect(h.api.metadata).toEqual({ window: { label: "main" } });
    expect(h.context.__ZORVELIN_TRANSPORT__).toBeUndefined();
    expect(() => {
      "use strict";
      (h.context as { __ZORVELIN__: unknown }).__ZORVELIN__ = {};
    }).toThrow();
  });

  it("works over the QWebChannel object bridge", async () => {
    const h = load({ transport: "qt" });
    const call = h.api.invoke("plugin:app|version");
    expect(h.sent).toEqual([[1, "plugin:app|version", "{}"]]);
    h.answer(1, true, JSON.stringify(APP_VERSION));
    expect(await call).toBe(APP_VERSION);
    const seen: unknown[] = [];
    const id = h.api.callback((m) => seen.push(m));
    h.emit(id, '{"event":"e","id":1,"payload":null}');
    expect(seen).toEqual([{ event: "e", id: 1, payload: null }]);
  });

  const marked = (value: string | null) => ({
    getAttribute: (name: string) => (name === "data-zorvelin-drag-region" ? value : null),
  });
  it.each([
    ["a press on the marked surface drags", marked("true"), 0, 1, "plugin:window|start_dragging"],
    ["the plain marker drags too", marked(""), 0, 1, "plugin:window|start_dragging"],
    [
      "the second press of a double click toggles maximise",
      marked("true"),
      0,
      2,
      "plugin:window|internal_toggle_maximize",
    ],
    ["a right press does nothing", marked("true"), 2, 1, null],
    ["an unmarked child does nothing", marked(null), 0, 1, null],
    ["a marker set to false does nothing", marked("false"), 0, 1, null],
  ])("%s", (_name, target, button, detail, cmd) => {
    const h = load();
    h.press(target, button, detail);
    expect(h.sent).toEqual(cmd ? [[1, cmd, '{"label":"main"}']] : []);
  });
});
