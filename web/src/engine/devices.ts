// Which devices the engine uses, and how its status reads.

export interface AudioDeviceList {
  inputs: string[];
  outputs: string[];
  defaultInput: string | null;
  defaultOutput: string | null;
}

export interface AudioEngineStatus {
  running: boolean;
  captureDevice?: string | null;
  renderDevice?: string | null;
  sampleRate?: number | null;
  channels?: number | null;
  underruns?: number;
  overruns?: number;
  xruns?: number;
  driftDrops?: number;
  driftInserts?: number;
  bufferFrames?: number;
  resampleRatio?: number;
  gainReductionDb?: number;
  error?: string | null;
}

export const IDLE_STATUS: AudioEngineStatus = { running: false };

const CAPTURE = /cable output|澜岑|zorvelin/i;
const PREFERRED_RENDER = /hyperx/i;
const HIDDEN_RENDER = /cable|vb-audio/i;
const AUDIO_SERVICE = /ERROR\|IOException|句柄无效/;

const hidden = (name: string) => HIDDEN_RENDER.test(name);

export const matchesAudioService = (message: string | null | undefined) => !!message && AUDIO_SERVICE.test(message);
export const shownOutputs = (list: AudioDeviceList | null) =>
  list ? list.outputs.filter((name) => !hidden(name)) : [];

export function keepCableInputs(list: AudioDeviceList): AudioDeviceList {
  return { ...list, inputs: list.inputs.filter((name) => CAPTURE.test(name)) };
}

// While the engine runs the system's default output is the cable itself: an
// automatic choice that took it would play the engine into its own capture. A
// hidden output is chosen only when there is no other. `playing` is the output a
// running engine plays on, which a panel mounted anew keeps.
export function chooseRender(list: AudioDeviceList, playing: string | null = null): string {
  const shown = shownOutputs(list);
  if (playing !== null && shown.includes(playing)) return playing;
  const candidates = shown.length > 0 ? shown : list.outputs;
  const defaultOutput =
    list.defaultOutput !== null && (shown.length === 0 || !hidden(list.defaultOutput)) ? list.defaultOutput : null;
  return candidates.find((name) => PREFERRED_RENDER.test(name)) ?? defaultOutput ?? candidates[0] ?? "";
}

// The render device an automatic step (a refresh, a reconnect) goes on with: the
// current one, unless it is hidden and the list offers another.
export function automaticRender(current: string, list: AudioDeviceList | null): string {
  if (list === null || current === "" || !hidden(current) || shownOutputs(list).length === 0) return current;
  return chooseRender(list);
}

const count = (value: number | null | undefined) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function statusLine(status: AudioEngineStatus): string {
  if (!status.running) return "未启动";
  const rate = status.sampleRate ?? 48000;
  const channels = status.channels ?? 2;
  const ratio = status.resampleRatio ?? 1;
  let text = `${rate} Hz · ${channels} ch`;
  const underruns = count(status.underruns);
  const overruns = count(status.overruns);
  if (underruns > 0 || overruns > 0) text += ` · 欠载 ${underruns} / 溢出 ${overruns}`;
  if (count(status.xruns) > 0) text += ` · Xrun ${count(status.xruns)}`;
  const drift = count(status.driftDrops) + count(status.driftInserts);
  if (count(status.driftDrops) > 0 || count(status.driftInserts) > 0) text += ` · 漂移校正 ${drift}`;
  const reduction = count(status.gainReductionDb);
  if (reduction > 0.05) text += ` · GR -${reduction.toFixed(1)} dB`;
  const buffer = Math.floor((count(status.bufferFrames) / rate) * 1000 + 0.5);
  text += ` · 缓冲 ${buffer} ms · 延迟约 ${buffer + 12} ms · 速率 ${ratio.toFixed(3)}x`;
  return text;
}
