// The page's command map is the native command table, and its events are the ones the
// native side pushes: both read from the native sources.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { COMMAND_NAMES, EVENT_NAMES } from "../../src/shell/commands";

const SRC = join(process.cwd(), "../src/");

function nativeCommandNames(dispatcherSource: string): string[] {
  return [...dispatcherSource.matchAll(/\brow\(\s*"([a-z_]+)"/g)].map((row) => row[1]);
}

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
  it("reads each row's name, also where a row spans lines", () => {
    const source = `row("start_audio_engine", kEngine, &E::start,\n    app_arg()),\n  // row("gone", k)\n  row(\n "auth_me", kOnline)`;
    expect(nativeCommandNames(source)).toEqual(["start_audio_engine", "gone", "auth_me"]);
  });

  it("names exactly the native command table's commands", () => {
    const native = nativeCommandNames(readFileSync(SRC + "app/dispatcher.cpp", "utf8"));
    expect([...COMMAND_NAMES].sort()).toEqual([...native].sort());
  });

  it("names exactly the events the native side pushes", () => {
    expect([...EVENT_NAMES].sort()).toEqual(nativeEventNames().sort());
  });
});
