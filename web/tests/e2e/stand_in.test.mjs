// The stand-in shell's allow list is the native side's: read from the same data file.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { BUILTIN_KINDS, isAllowedBuiltIn, readAllowList, readBuiltinTable } from "./stand_in.mjs";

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

// The stand-in answers the built-ins the native shells answer, read from their table.
describe("stand-in built-in table", () => {
  it("reads one row per command and ignores comments", () => {
    const source = `// {"ghost|haunt", Builtin::close},\n  {"app|version", Builtin::app_version},\n  {"window|internal_toggle_maximize",\n   Builtin::toggle_maximize},  // trailing\n`;
    assert.deepEqual([...readBuiltinTable(source)], [
      ["plugin:app|version", "app_version"],
      ["plugin:window|internal_toggle_maximize", "toggle_maximize"],
    ]);
  });

  it("holds the listener and window commands of the page's title bar", () => {
    const cases = [
      ["plugin:event|listen", "listen"],
      ["plugin:event|unlisten", "unlisten"],
      ["plugin:window|minimize", "minimize"],
      ["plugin:window|toggle_maximize", "toggle_maximize"],
      ["plugin:window|internal_toggle_maximize", "toggle_maximize"],
      ["plugin:window|close", "close"],
      ["plugin:window|start_dragging", "start_dragging"],
      ["plugin:window|set_title", undefined],
    ];
    for (const [cmd, kind] of cases) assert.equal(BUILTIN_KINDS.get(cmd), kind, cmd);
  });
});
