// The equaliser's modes, the last curve of each, and the operations that change the
// curve. Every operation gives a new state; nothing is changed in place.
import { BANDS_10, BANDS_15, DEFAULT_EQ_CURVE, ISO_31_BANDS, MAX_EQ_POINTS, VARIABLE_BANDS } from "./eq_bands";
import {
  COMPRESSOR_DEFAULTS,
  type EngineSettings,
  FORCED_KEYS,
  freshEngineSettings,
  GATE_DEFAULTS,
  readEngineSettings,
} from "./engine_settings";
import { resampleGains } from "./resample";

export type EqMode = "15" | "31" | "custom";

export interface EqCurve {
  frequencies: number[];
  gains: number[];
}

export type EqProfiles = Record<EqMode, EqCurve>;

export const EQ_MODES: readonly EqMode[] = ["15", "31", "custom"];

const frequenciesOf = (settings: { eqFrequencies?: number[] }) => settings.eqFrequencies ?? [...ISO_31_BANDS];

export function defaultEqProfiles(settings: EngineSettings): EqProfiles {
  const source = frequenciesOf(settings);
  const onto = (target: readonly number[]): EqCurve => ({
    frequencies: [...target],
    gains: resampleGains(source, settings.eqGains, target),
  });
  return { "15": onto(BANDS_15), "31": onto(ISO_31_BANDS), custom: onto(VARIABLE_BANDS) };
}

export function readEqProfiles(stored: unknown, settings: EngineSettings): EqProfiles {
  const profiles = defaultEqProfiles(settings);
  if (typeof stored !== "object" || stored === null) return profiles;
  const entries = stored as Record<string, unknown>;
  for (const mode of EQ_MODES) {
    const entry = entries[mode] as { frequencies?: unknown; gains?: unknown } | null | undefined;
    if (typeof entry !== "object" || entry === null) continue;
    const { frequencies, gains } = entry;
    if (
      !Array.isArray(frequencies) ||
      !Array.isArray(gains) ||
      frequencies.length !== gains.length ||
      frequencies.length < 2
    ) {
      continue;
    }
    // JSON reads 1e999 as Infinity, which the engine refuses as a frequency.
    const usable = frequencies.filter((f): f is number => Number.isFinite(f) && f > 0);
    if (usable.length !== gains.length) continue;
    profiles[mode] = { frequencies: usable, gains: resampleGains(usable, gains as number[], usable) };
  }
  return profiles;
}

export interface EqState {
  settings: EngineSettings;
  profiles: EqProfiles;
  mode: EqMode;
}

// The current mode's profile follows the curve on screen. Curves are never changed in
// place, so the profile may share the settings' lists.
export function withCurrentProfile(state: EqState): EqState {
  const frequencies = state.settings.eqFrequencies;
  if (!frequencies || frequencies.length < 2) return state;
  const current = state.profiles[state.mode];
  if (current && current.frequencies === frequencies && current.gains === state.settings.eqGains) return state;
  return {
    ...state,
    profiles: {
      ...state.profiles,
      [state.mode]: { frequencies, gains: state.settings.eqGains },
    },
  };
}

// The panel always opens in the variable mode with that mode's last curve.
export function startEqState(stored: EngineSettings, storedProfiles: unknown): EqState {
  const profiles = readEqProfiles(storedProfiles, stored);
  const settings = {
    ...stored,
    eqFrequencies: [...profiles.custom.frequencies],
    eqGains: [...profiles.custom.gains],
  };
  return withCurrentProfile({ settings, profiles, mode: "custom" });
}

export function parseStoredSettings(text: string | null): EngineSettings {
  if (text === null) return freshEngineSettings();
  try {
    return readEngineSettings(JSON.parse(text)) ?? freshEngineSettings();
  } catch {
    return freshEngineSettings();
  }
}

export function parseStoredProfiles(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

export function switchEqMode(state: EqState, mode: EqMode): EqState {
  if (mode === state.mode) return state;
  const profiles: EqProfiles = {
    ...state.profiles,
    [state.mode]: { frequencies: [...frequenciesOf(state.settings)], gains: [...state.settings.eqGains] },
  };
  const curve = profiles[mode] ?? defaultEqProfiles(state.settings)[mode];
  const settings = {
    ...state.settings,
    eqEnabled: true,
    eqFrequencies: [...curve.frequencies],
    eqGains: [...curve.gains],
  };
  return withCurrentProfile({ settings, profiles, mode });
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

function sortedCurve(frequencies: number[], gains: number[]): Pick<EngineSettings, "eqFrequencies" | "eqGains"> {
  const pairs = frequencies.map((f, i) => [f, gains[i]] as const).sort((a, b) => a[0] - b[0]);
  return { eqFrequencies: pairs.map((p) => p[0]), eqGains: pairs.map((p) => p[1]) };
}

export function setBandGain(settings: EngineSettings, index: number, gain: number): EngineSettings {
  const gains = [...settings.eqGains];
  gains[index] = gain;
  return { ...settings, eqGains: gains };
}

export function moveBand(settings: EngineSettings, index: number, frequency: number, gain: number): EngineSettings {
  const frequencies = [...frequenciesOf(settings)];
  const gains = [...settings.eqGains];
  frequencies[index] = clamp(frequency, 20, 20000);
  gains[index] = clamp(gain, -12, 12);
  return { ...settings, ...sortedCurve(frequencies, gains) };
}

export function addBand(settings: EngineSettings, frequency: number, gain: number): EngineSettings {
  const frequencies = frequenciesOf(settings);
  if (frequencies.length >= MAX_EQ_POINTS) return settings;
  return {
    ...settings,
    ...sortedCurve([...frequencies, clamp(frequency, 20, 20000)], [...settings.eqGains, clamp(gain, -12, 12)]),
  };
}

export function removeBand(settings: EngineSettings, index: number): EngineSettings {
  const frequencies = frequenciesOf(settings);
  if (frequencies.length <= 2) return settings;
  return {
    ...settings,
    eqFrequencies: frequencies.filter((_, i) => i !== index),
    eqGains: settings.eqGains.filter((_, i) => i !== index),
  };
}

export function resetEq(settings: EngineSettings): EngineSettings {
  const target = frequenciesOf(settings);
  return {
    ...settings,
    eqGains: resampleGains(ISO_31_BANDS, DEFAULT_EQ_CURVE, target),
    ...FORCED_KEYS,
    eqEnabled: true,
  };
}

const PROCESSING_FALLBACKS = {
  eqEnabled: true,
  outputGainEnabled: true,
  compressorEnabled: false,
  gateEnabled: false,
  ...COMPRESSOR_DEFAULTS,
  ...GATE_DEFAULTS,
  outputGainDb: 0,
} as const;

export interface PresetSettings {
  eqGains: number[];
  eqFrequencies?: number[];
  [key: string]: unknown;
}

// A preset's settings over the current ones; gives the mode to switch to, if any.
export function settingsFromPreset(
  preset: PresetSettings,
  current: EngineSettings,
): { settings: EngineSettings; mode: EqMode | null } {
  const presetFrequencies = preset.eqFrequencies;
  const source = presetFrequencies ?? [...BANDS_10];
  const target = presetFrequencies && presetFrequencies.length >= 2 ? presetFrequencies : frequenciesOf(current);
  let mode: EqMode | null = null;
  if (presetFrequencies && presetFrequencies.length > 0) {
    mode = presetFrequencies.length === 15 ? "15" : presetFrequencies.length === 31 ? "31" : "custom";
  }
  const settings: Record<string, unknown> = { ...preset, ...FORCED_KEYS };
  for (const [key, fallback] of Object.entries(PROCESSING_FALLBACKS)) {
    const value = preset[key];
    settings[key] = value !== undefined && value !== null ? value : fallback;
  }
  settings.eqFrequencies = [...target];
  settings.eqGains = resampleGains(source, preset.eqGains, target);
  return { settings: settings as unknown as EngineSettings, mode };
}
