import { isInShell, loadWindowModule } from "./bridge";

export type WindowAction = "minimize" | "toggleMaximize" | "close";

// Never fails to its caller: a failure is the page's one diagnostic line.
export async function runWindowAction(action: WindowAction): Promise<void> {
  if (!isInShell()) return;
  try {
    const { getCurrentWindow } = await loadWindowModule();
    await getCurrentWindow()[action]();
  } catch (error) {
    console.error("[澜岑] 窗口操作失败", action, error);
  }
}
