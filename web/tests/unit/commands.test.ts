// @vitest-environment node
// The page's command map is the native command table, each command with the argument
// keys its row binds, and its events are the ones the native side pushes: all read
// from the native sources.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { argumentKeys, COMMAND_NAMES, EVENT_NAMES } from "../../src/shell/commands";

const SRC = join(process.cwd(), "../src/");

// The rows of the dispatcher's table, outside comments: each command's name with the
// JSON keys its binders read.
function nativeRows(dispatcherSource: string): Record<string, string[]> {
  const code = dispatcherSource.replace(/\/\/[^\n]*/g, "").replace(/\/\*[\s\S]*?\*\//g, "");
  const body = /table\.rows\s*=\s*\{([\s\S]*?)\n\s*\};/.exec(code)?.[1] ?? "";
  const rows: Record<string, string[]> = {};
  for (const row of body.split(/\brow\(/).slice(1)) {
    const name = /^\s*"([a-z_]+)"/.exec(row)?.[1];
    if (name) rows[name] = [...row.matchAll(/\b\w+_arg\(\s*"(\w+)"/g)].map((key) => key[1]);
  }
  return rows;
}

// Keys the page sends that the native side ignores: the removal is given the mode too.
const IGNORED: Record<string, string[]> = { uninstall_zorvelin_apo: ["mode"] };

function nativeEventNames(): string[] {
  const names: string[] = [];
  for (const file of readdirSync(SRC, { recursive: true, encoding: "utf8" })) {
    if (!file.endsWith(".h")) continue;
    const source = readFileSync(SRC + file, "utf8");
    for (const found of source.matchAll(/std::string_view k\w*Event\s*=\s*"([^"]+)"/g)) names.push(found[1]);
  }
  return names;
}

describe("page command map", () => {
  it("reads each row's name and keys, also where a row spans lines, and no row in a comment", () => {
    const source = [
      "table.rows = {",
      '  row("start_audio_engine", kEngine, &E::start, app_arg(), engine_state_arg(),',
      '      record_arg("request", decode_start_request_arg)),',
      '  // row("gone", kShell, &S::gone, string_arg("old")),',
      '  /* row("also_gone", kShell) */',
      '  row("get_autostart", kShell, &S::get_autostart),',
      "  row(",
      '      "cloud_save_preset", kOnline, &O::save, string_arg("token"), string_arg( "name"), json_arg("payload")),',
      "};",
      'void elsewhere() { string_arg("not_a_row"); }',
    ].join("\n");
    expect(nativeRows(source)).toEqual({
      start_audio_engine: ["request"],
      get_autostart: [],
      cloud_save_preset: ["token", "name", "payload"],
    });
  });

  it("names exactly the native command table's commands, each with the keys its row binds", () => {
    const native = nativeRows(readFileSync(SRC + "app/dispatcher.cpp", "utf8"));
    const sent = (name: (typeof COMMAND_NAMES)[number]) =>
      argumentKeys(name).filter((key) => !IGNORED[name]?.includes(key));
    const page = Object.fromEntries(COMMAND_NAMES.map((name) => [name, sent(name).sort()]));
    expect(page).toEqual(Object.fromEntries(Object.entries(native).map(([name, keys]) => [name, [...keys].sort()])));
  });

  it("names exactly the events the native side pushes", () => {
    expect([...EVENT_NAMES].sort()).toEqual(nativeEventNames().sort());
  });
});
