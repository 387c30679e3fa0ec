// The stand-in for the desktop shell in page tests: installs the shell's injected
// bridge script with a fake transport, logs every call with its time, answers from a
// scenario (a handler per command; a handler may return a promise to answer later),
// applies the built-in allow list and pushes native events to the page's listeners.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const BRIDGE_SOURCE = readFileSync(fileURLToPath(new URL("../../injected/bridge.js", import.meta.url)), "utf8");

const ALLOWED = new Set([
  ...["bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows", "shell_version", "version"].map((c) => `plugin:app|${c}`),
  ...["emit", "emit_to", "listen", "unlisten"].map((c) => `plugin:event|${c}`),
  ...["from_bytes", "from_path", "new", "rgba", "size"].map((c) => `plugin:image|${c}`),
  "plugin:resources|close",
  ...["get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"].map((c) => `plugin:webview|${c}`),
  ...[
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
    "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable",
    "is_closable", "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor", "monitor_from_point",
    "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
    "internal_toggle_maximize", "close", "minimize", "start_dragging", "toggle_maximize",
  ].map((c) => `plugin:window|${c}`),
]);
// Whole plugins whose every command the page's grant reaches.
const ALLOWED_PLUGINS = ["plugin:menu|", "plugin:path|", "plugin:tray|"];

export function isAllowedBuiltIn(cmd) {
  return ALLOWED.has(cmd) || ALLOWED_PLUGINS.some((prefix) => cmd.startsWith(prefix));
}

// Thrown or returned (as a rejected promise) by a handler to fail with exactly this value.
export class Refusal {
  constructor(value) {
    this.value = value;
  }
}
export const refuse = (value) => new Refusal(value);

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const DEFAULT_ROUTES = {
  "plugin:app|version": () => "0.3.4",
  get_autostart: () => false,
  get_announcements: () => [],
  cloud_list_presets: () => [],
};

export async function installStandIn(page, scenario = {}) {
  const started = Date.now();
  const calls = [];
  const listeners = new Map(); // event id -> {event, handler}
  let nextEventId = 1;
  const routes = { ...DEFAULT_ROUTES, ...scenario };

  const builtIns = {
    "plugin:event|listen": (args) => {
      const eventId = nextEventId++;
      listeners.set(eventId, { event: args.event, handler: args.handler });
      return eventId;
    },
    "plugin:event|unlisten": (args) => {
      listeners.delete(args.eventId);
      return null;
    },
  };

  await page.exposeBinding("__zvStandInCall", async (_source, requestId, cmd, argsJson) => {
    const args = JSON.parse(argsJson);
    calls.push({ time: Date.now() - started, requestId, cmd, args });
    if (cmd.startsWith("plugin:") && !isAllowedBuiltIn(cmd)) return { ok: false, value: `Command ${cmd} not allowed by ACL` };
    const handler = routes[cmd] ?? builtIns[cmd];
    if (!handler) return { ok: false, value: `Command ${cmd} not found` };
    try {
      const value = await handler(args);
      if (value instanceof Refusal) return { ok: false, value: value.value };
      return { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      return { ok: false, value: error instanceof Refusal ? error.value : String(error) };
    }
  });

  await page.addInitScript(() => {
    window.__ZORVELIN_TRANSPORT__ = (answered, emitted, ready) => {
      window.__zvStandInPush = (callbackId, message) => emitted(callbackId, JSON.stringify(message));
      ready((requestId, cmd, argsJson) => {
        window.__zvStandInCall(requestId, cmd, argsJson).then(
          (envelope) => answered(requestId, envelope.ok, JSON.stringify(envelope.value)),
          (error) => answered(requestId, false, JSON.stringify(String(error))),
        );
      });
    };
  });
  await page.addInitScript({ content: BRIDGE_SOURCE });

  return {
    calls,
    commands: () => calls.map((call) => call.cmd),
    async push(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event !== event) continue;
        await page.evaluate(([handler, message]) => window.__zvStandInPush(handler, message), [listener.handler, { event, id, payload }]);
      }
    },
  };
}
