// A stand-in for the shell's injected bridge object: routes answer by command name,
// every call is logged in order, events reach registered callbacks.

export type Route = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  callbacks: Map<number, (message: unknown) => void>;
  commands(): string[];
  emit(callbackId: number, message: unknown): void;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export function installFakeBridge(routes: Record<string, Route> = {}): FakeBridge {
  let nextCallback = 1;
  const fake: FakeBridge = {
    calls: [],
    callbacks: new Map(),
    commands: () => fake.calls.map((call) => call.cmd),
    emit: (callbackId, message) => fake.callbacks.get(callbackId)?.(message),
  };
  const bridge = {
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      fake.calls.push({ cmd, args });
      const route = routes[cmd];
      if (!route) return Promise.reject(`no route for ${cmd}`);
      try {
        return Promise.resolve(route(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    callback(fn: (message: unknown) => void) {
      const id = nextCallback++;
      fake.callbacks.set(id, fn);
      return id;
    },
    uncallback(id: number) {
      fake.callbacks.delete(id);
    },
    metadata: { window: { label: "main" } },
  };
  Object.defineProperty(window, "__ZORVELIN__", { value: bridge, configurable: true, writable: true });
  return fake;
}

export function removeFakeBridge(): void {
  delete (window as { __ZORVELIN__?: unknown }).__ZORVELIN__;
}

// Lets every already settled promise run its handlers.
export async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}
