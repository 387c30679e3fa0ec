// The stand-in shell's allow list is the native side's: read from the same data file.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { isAllowedBuiltIn, readAllowList } from "./stand_in.mjs";

describe("stand-in allow list", () => {
  it("reads rows split over lines and ignores comments", () => {
    const source = `// {"ghost", {"haunt"}},\n  {"app", {"version",\n    "name"}},  // trailing\n  {"window", {"close"}},\n`;
    assert.deepEqual([...readAllowList(source)].sort(), ["plugin:app|name", "plugin:app|version", "plugin:window|close"]);
  });

  it("allows exactly the commands of the native table, not whole plugins", () => {
    const cases = [
      ["plugin:app|version", true],
      ["plugin:event|listen", true],
      ["plugin:window|close", true],
      ["plugin:window|start_dragging", true],
      ["plugin:menu|set_icon", true],
      ["plugin:path|join", true],
      ["plugin:tray|set_tooltip", true],
      ["plugin:menu|bogus", false],
      ["plugin:path|bogus", false],
      ["plugin:tray|destroy", false],
      ["plugin:window|set_title", false],
      ["plugin:window|destroy", false],
      ["plugin:app|exit", false],
      ["plugin:webview|create_webview_window", false],
      ["start_audio_engine", false],
    ];
    for (const [cmd, allowed] of cases) assert.equal(isAllowedBuiltIn(cmd), allowed, cmd);
  });
});
