// The page's only way to the native side: the object that the desktop shell injects
// as window.__ZORVELIN__ before the page's scripts run.

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface InjectedBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  callback(fn: (message: unknown) => void): number;
  uncallback(id: number): void;
  metadata: { window: { label: string } };
}

declare global {
  interface Window {
    __ZORVELIN__?: InjectedBridge;
  }
}

function injected(): InjectedBridge | undefined {
  const bridge = typeof window === "undefined" ? undefined : window.__ZORVELIN__;
  return typeof bridge === "object" && bridge !== null ? bridge : undefined;
}

function missingBridge(what: string): Error {
  return new Error(`无法调用 ${what}：页面不在澜岑桌面程序中运行。`);
}

export function isInShell(): boolean {
  return injected() !== undefined;
}

// Settles with the result, or rejects with the native error value unchanged (a
// string stays a string). Only a failure inside the page is an Error.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = injected();
  if (!bridge) return Promise.reject(missingBridge(cmd));
  return bridge.invoke(cmd, args) as Promise<T>;
}

export type Unlisten = () => Promise<void>;

export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> {
  const bridge = injected();
  if (!bridge) throw missingBridge("plugin:event|listen");
  const handlerId = bridge.callback((message) => handler(message as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  } catch (error) {
    bridge.uncallback(handlerId);
    throw error;
  }
  return async () => {
    bridge.uncallback(handlerId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function currentWindowLabel(): string {
  return injected()?.metadata.window.label ?? "main";
}

type WindowModule = typeof import("./window");
let windowModule: Promise<WindowModule> | null = null;

// The window module is a page file of its own, fetched on first use only.
export function loadWindowModule(): Promise<WindowModule> {
  if (!windowModule) {
    windowModule = import("./window").catch((error: unknown) => {
      windowModule = null;
      throw error;
    });
  }
  return windowModule;
}
