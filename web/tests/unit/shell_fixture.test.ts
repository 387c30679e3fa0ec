// @vitest-environment node
// The stand-ins answer the version the native build gives the program.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { APP_VERSION } from "../shell_fixture.mjs";

it("the stand-ins' version is the native project's version", () => {
  const project = readFileSync(join(process.cwd(), "../CMakeLists.txt"), "utf8").match(
    /project\(\s*zorvelin\s+VERSION\s+([0-9.]+)/,
  );
  expect(project?.[1]).toBe(APP_VERSION);
});
