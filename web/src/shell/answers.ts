// The records the native side answers with where no view of the page reads them yet,
// each with the keys its writer puts on the wire, in the same order.

// The analyser's spectra, from the engine or from the maker's APO.
export interface SpectrumSnapshot {
  running: boolean;
  sampleRate: number;
  input: number[];
  output: number[];
  difference: number[];
  peakDb: number;
}

// What write_eq_config wrote: the file, its preamp line's value and its filter count.
export interface EqWriteResult {
  path: string;
  preamp: string;
  filterCount: number;
}

// Equalizer APO's configuration as check_equalizer_apo found it.
export interface ApoCheckResult {
  configPath: string;
  configDir: string;
  configDirExists: boolean;
  configExists: boolean;
  deltaGamePath: string;
  includePresent: boolean;
  includeInjected: boolean;
  permissionDenied: boolean;
  isElevated: boolean;
  error: string | null;
}

export interface ApoVerifyResult {
  configDir: string;
}

// The device binding's configuration file after the Device Selector ran.
export interface DeviceBindingResult {
  configPath: string;
  includePresent: boolean;
}

// The Equalizer APO installer on disk, and whether Explorer was opened on it.
export interface DownloadResult {
  path: string;
  bytes: number;
  opened: boolean;
}

// One "apo-download-progress" event; `total` is null while the length is unknown.
export interface ApoDownloadProgress {
  downloaded: number;
  total: number | null;
  percent: number;
  phase: "resolving" | "downloading" | "completed";
}
