// The equaliser model's state and every change of it. Each change gives a new state;
// no settings object is ever changed in place.
import { BANDS_10, DEFAULT_EQ_CURVE, type EqMode, type EqProfiles, ISO_31_BANDS, MAX_EQ_POINTS, MIN_EQ_POINTS } from "./bands";
import { COMPRESSOR_DEFAULTS, type EngineSettings, FORCED_SETTINGS, GATE_DEFAULTS, loadEngineSettings, type ProcessingValues } from "./engine_settings";
import { defaultEqProfiles, loadEqProfiles } from "./eq_profiles";
import { clamp, GAIN_LIMIT_DB, resampleGains } from "./resample";

export interface EqState {
  settings: EngineSettings;
  profiles: EqProfiles;
  mode: EqMode;
}

export const MIN_BAND_HZ = 20;
export const MAX_BAND_HZ = 20000;

// The profile of the current mode follows the curve on screen.
export function syncProfile(state: EqState): EqState {
  const { eqFrequencies, eqGains } = state.settings;
  if (!eqFrequencies || eqFrequencies.length < MIN_EQ_POINTS) return state;
  const kept = state.profiles[state.mode];
  if (kept && sameList(kept.frequencies, eqFrequencies) && sameList(kept.gains, eqGains)) return state;
  return { ...state, profiles: { ...state.profiles, [state.mode]: { frequencies: [...eqFrequencies], gains: [...eqGains] } } };
}

function sameList(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((value, index) => Object.is(value, b[index]));
}

export function startEqState(): EqState {
  const stored = loadEngineSettings();
  const profiles = loadEqProfiles(stored);
  const custom = profiles.custom;
  return syncProfile({
    settings: { ...stored, eqFrequencies: [...custom.frequencies], eqGains: [...custom.gains] },
    profiles,
    mode: "custom",
  });
}

function withCurve(state: EqState, frequencies: number[], gains: number[]): EqState {
  return syncProfile({ ...state, settings: { ...state.settings, eqFrequencies: frequencies, eqGains: gains } });
}

function currentFrequencies(settings: EngineSettings): number[] {
  return settings.eqFrequencies ? [...settings.eqFrequencies] : [...ISO_31_BANDS];
}

function sortedPairs(frequencies: number[], gains: number[]): [number[], number[]] {
  const pairs = frequencies.map((frequency, index) => ({ frequency, gain: gains[index] }));
  pairs.sort((a, b) => a.frequency - b.frequency);
  return [pairs.map((p) => p.frequency), pairs.map((p) => p.gain)];
}

const holdFrequency = (f: number) => clamp(f, MIN_BAND_HZ, MAX_BAND_HZ);
const holdGain = (g: number) => clamp(g, -GAIN_LIMIT_DB, GAIN_LIMIT_DB);

export function setBandGain(state: EqState, index: number, gain: number): EqState {
  const gains = [...state.settings.eqGains];
  gains[index] = gain;
  return withCurve(state, currentFrequencies(state.settings), gains);
}

export function moveBand(state: EqState, index: number, frequency: number, gain: number): EqState {
  const frequencies = currentFrequencies(state.settings);
  const gains = [...state.settings.eqGains];
  frequencies[index] = holdFrequency(frequency);
  gains[index] = holdGain(gain);
  return withCurve(state, ...sortedPairs(frequencies, gains));
}

export function addBand(state: EqState, frequency: number, gain: number): EqState {
  const frequencies = currentFrequencies(state.settings);
  if (frequencies.length >= MAX_EQ_POINTS) return state;
  return withCurve(state, ...sortedPairs([...frequencies, holdFrequency(frequency)], [...state.settings.eqGains, holdGain(gain)]));
}

export function removeBand(state: EqState, index: number): EqState {
  const frequencies = currentFrequencies(state.settings);
  if (frequencies.length <= MIN_EQ_POINTS) return state;
  return withCurve(
    state,
    frequencies.filter((_, i) => i !== index),
    state.settings.eqGains.filter((_, i) => i !== index),
  );
}

export function patchSettings(state: EqState, patch: Partial<EngineSettings>): EqState {
  return syncProfile({ ...state, settings: { ...state.settings, ...patch } });
}

export function resetEq(state: EqState): EqState {
  const frequencies = currentFrequencies(state.settings);
  return syncProfile({
    ...state,
    settings: {
      ...state.settings,
      ...FORCED_SETTINGS,
      eqEnabled: true,
      eqFrequencies: frequencies,
      eqGains: resampleGains(ISO_31_BANDS, DEFAULT_EQ_CURVE, frequencies),
    },
  });
}

export function switchEqMode(state: EqState, mode: EqMode): EqState {
  if (mode === state.mode) return state;
  const profiles: EqProfiles = {
    ...state.profiles,
    [state.mode]: { frequencies: currentFrequencies(state.settings), gains: [...state.settings.eqGains] },
  };
  const curve = profiles[mode] ?? defaultEqProfiles(state.settings)[mode];
  return syncProfile({
    mode,
    profiles,
    settings: { ...state.settings, eqEnabled: true, eqFrequencies: [...curve.frequencies], eqGains: [...curve.gains] },
  });
}

export function importCurve(state: EqState, frequencies: number[], gains: number[]): EqState {
  return syncProfile({
    ...state,
    mode: "custom",
    settings: { ...state.settings, eqEnabled: true, eqFrequencies: frequencies, eqGains: gains },
  });
}

const PROCESSING_FALLBACKS: Readonly<ProcessingValues> = {
  eqEnabled: true,
  outputGainEnabled: true,
  compressorEnabled: false,
  gateEnabled: false,
  ...COMPRESSOR_DEFAULTS,
  ...GATE_DEFAULTS,
  outputGainDb: 0,
};

export type PresetSettings = Record<string, unknown>;

// A preset's settings on top of the current ones: the new settings, and the mode the
// preset's band count calls for (null keeps the mode).
export function settingsFromPreset(preset: PresetSettings, current: EngineSettings): { settings: EngineSettings; mode: EqMode | null } {
  const presetFrequencies = Array.isArray(preset.eqFrequencies) ? (preset.eqFrequencies as number[]) : undefined;
  const source = presetFrequencies ?? BANDS_10;
  const target = presetFrequencies && presetFrequencies.length >= MIN_EQ_POINTS ? presetFrequencies : currentFrequencies(current);
  let mode: EqMode | null = null;
  if (presetFrequencies && presetFrequencies.length > 0) {
    mode = presetFrequencies.length === 15 ? "15" : presetFrequencies.length === 31 ? "31" : "custom";
  }
  const processing = {} as Record<string, unknown>;
  for (const [key, fallback] of Object.entries(PROCESSING_FALLBACKS)) {
    const given = preset[key];
    processing[key] = given !== undefined && given !== null ? given : fallback;
  }
  const gains = Array.isArray(preset.eqGains) ? (preset.eqGains as unknown[]) : [];
  const settings = {
    ...preset,
    ...FORCED_SETTINGS,
    ...processing,
    eqFrequencies: [...target],
    eqGains: resampleGains(source, gains, target),
  } as EngineSettings;
  return { settings, mode };
}

export function applyPresetSettings(state: EqState, preset: PresetSettings): EqState {
  const { settings, mode } = settingsFromPreset(preset, state.settings);
  return syncProfile({ ...state, settings, mode: mode ?? state.mode });
}
