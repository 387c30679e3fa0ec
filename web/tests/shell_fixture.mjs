// What the stand-in shells of the unit and the browser tests answer for the program's
// own version and for an engine at rest. The version is the native build's project
// version (a unit test holds them together).
export const APP_VERSION = "0.3.4";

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
