// The stand-in for the desktop shell in page tests: installs the shell's injected
// bridge script with a fake transport, logs every call with its time, answers from a
// scenario (a handler per command; a handler may return a promise to answer later),
// applies the native side's built-in allow list and pushes native events to the page's listeners.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { APP_VERSION, IDLE_ENGINE_STATUS } from "../shell_fixture.mjs";

const BRIDGE_SOURCE = readFileSync(fileURLToPath(new URL("../../injected/bridge.js", import.meta.url)), "utf8");

// The native side's table of the built-in commands the page may call, read from the
// one data file the shell configuration includes: one {"plugin", {"command", ...}} row
// per plugin.
const PERMISSIONS_SOURCE = readFileSync(fileURLToPath(new URL("../../../src/app_shell/page_permissions.inc", import.meta.url)), "utf8");

export function readAllowList(source) {
  const keys = new Set();
  const code = source.replace(/\/\/[^\n]*/g, "");
  for (const row of code.matchAll(/\{\s*"([a-z_]+)"\s*,\s*\{([^{}]*)\}\s*\}/g)) {
    for (const command of row[2].matchAll(/"([a-z_]+)"/g)) keys.add(`plugin:${row[1]}|${command[1]}`);
  }
  return keys;
}

const ALLOWED = readAllowList(PERMISSIONS_SOURCE);

export function isAllowedBuiltIn(cmd) {
  return ALLOWED.has(cmd);
}

// The native shells' table of the built-ins they answer themselves, read from the data
// file every shell includes: one {"plugin|command", Builtin::kind} row per command.
const BUILTIN_SOURCE = readFileSync(fileURLToPath(new URL("../../../src/platform/shell_builtin_table.inc", import.meta.url)), "utf8");

export function readBuiltinTable(source) {
  const kinds = new Map();
  const code = source.replace(/\/\/[^\n]*/g, "");
  for (const row of code.matchAll(/\{\s*"([a-z_]+\|[a-z_]+)"\s*,\s*Builtin::([a-z_]+)\s*\}/g)) kinds.set(`plugin:${row[1]}`, row[2]);
  return kinds;
}

export const BUILTIN_KINDS = readBuiltinTable(BUILTIN_SOURCE);
const WINDOW_ACTIONS = new Set(["minimize", "toggle_maximize", "close", "start_dragging"]);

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

// A quiet machine: the cable and one pair of headphones, the engine idle and the
// APO installed, so no first-use guide covers the page.
const DEFAULT_ROUTES = {
  "plugin:app|version": () => APP_VERSION,
  get_autostart: () => false,
  get_announcements: () => [],
  cloud_list_presets: () => [],
  list_audio_devices: () => ({
    inputs: ["CABLE Output (VB-Audio Virtual Cable)"],
    outputs: ["HyperX Cloud II"],
    defaultInput: null,
    defaultOutput: "HyperX Cloud II",
  }),
  audio_engine_status: () => ({ ...IDLE_ENGINE_STATUS }),
  zorvelin_apo_details: () => ({ installed: true, pre: true, post: true, mode: "sfx" }),
  set_apo_config: () => null,
};

// A call of the test's own through the page's bridge: answered, never logged.
const ROUND_TRIP = "zv-e2e-round-trip";

export async function installStandIn(page, scenario = {}) {
  const started = Date.now();
  const calls = [];
  const unknown = []; // commands answered "not found": a journey's scenario lacks them
  const listeners = new Map(); // event id -> {event, handler}
  let nextEventId = 1;
  const routes = { ...DEFAULT_ROUTES, ...scenario };

  // What the stand-in does for a kind of the native built-in table; the page's
  // window is not real here, so its actions only answer.
  const byKind = {
    listen: (args) => {
      const eventId = nextEventId++;
      listeners.set(eventId, { event: args.event, handler: args.handler });
      return eventId;
    },
    unlisten: (args) => {
      listeners.delete(args.eventId);
      return null;
    },
  };
  for (const action of WINDOW_ACTIONS) byKind[action] = () => null;
  const builtIns = Object.fromEntries(
    [...BUILTIN_KINDS].filter(([, kind]) => byKind[kind]).map(([cmd, kind]) => [cmd, byKind[kind]]),
  );

  await page.exposeBinding("__zvStandInCall", async (_source, requestId, cmd, argsJson) => {
    if (cmd === ROUND_TRIP) return { ok: true, value: null };
    const args = JSON.parse(argsJson);
    calls.push({ time: Date.now() - started, requestId, cmd, args });
    if (cmd.startsWith("plugin:") && !isAllowedBuiltIn(cmd)) return { ok: false, value: `Command ${cmd} not allowed by ACL` };
    const handler = routes[cmd] ?? builtIns[cmd];
    if (!handler) {
      unknown.push(cmd);
      return { ok: false, value: `Command ${cmd} not found` };
    }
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
    unknown,
    commands: () => calls.map((call) => call.cmd),
    // Once this resolves, every call the page made before it is in the log: after the
    // page's next two frames (its renders and their effects are through), a call of the
    // test's own goes the same ordered way and is answered.
    async roundTrip() {
      await page.evaluate(async (cmd) => {
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        await window.__ZORVELIN__.invoke(cmd);
      }, ROUND_TRIP);
    },
    async push(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event !== event) continue;
        await page.evaluate(([handler, message]) => window.__zvStandInPush(handler, message), [listener.handler, { event, id, payload }]);
      }
    },
  };
}
