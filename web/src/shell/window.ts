// Window control of the page's own window, loaded on first use (see loadWindowModule).
import { currentWindowLabel, invoke } from "./bridge";

export interface AppWindow {
  label: string;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
}

export function getCurrentWindow(): AppWindow {
  const label = currentWindowLabel();
  const send = (command: string) => invoke<void>(`plugin:window|${command}`, { label });
  return {
    label,
    minimize: () => send("minimize"),
    toggleMaximize: () => send("toggle_maximize"),
    close: () => send("close"),
  };
}
