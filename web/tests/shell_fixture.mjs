// What the stand-in shells of the unit and the browser tests answer for the program's
// own version and for an engine at rest. The version is the native build's project
// version, as the suites pass it or else read from its one home.
// Both kinds of test run in web/.
import { execFileSync } from "node:child_process";
import { join } from "node:path";

export const APP_VERSION =
  process.env.ZV_APP_VERSION || execFileSync(join(process.cwd(), "../tools/app-version.sh"), { encoding: "utf8" }).trim();

export const IDLE_ENGINE_STATUS = Object.freeze({
  running: false,
  captureDevice: null,
  renderDevice: null,
  sampleRate: null,
  channels: null,
  underruns: 0,
  overruns: 0,
  xruns: 0,
  driftDrops: 0,
  driftInserts: 0,
  bufferFrames: 0,
  resampleRatio: 1,
  gainReductionDb: 0,
  error: null,
});
