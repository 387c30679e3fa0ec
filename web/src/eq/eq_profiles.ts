// The last curve of each equaliser mode, kept so that a mode switch shows exactly the
// curve left in that mode.
import { readItem } from "../page/local_store";
import { EQ_PROFILES_KEY } from "../page/storage_keys";
import { BANDS_15, EQ_MODES, type EqCurve, type EqProfiles, ISO_31_BANDS, MIN_EQ_POINTS, VARIABLE_BANDS } from "./bands";
import type { EngineSettings } from "./engine_settings";
import { resampleGains } from "./resample";

function curveOn(frequencies: readonly number[], sourceF: readonly number[], sourceG: readonly number[]): EqCurve {
  return { frequencies: [...frequencies], gains: resampleGains(sourceF, sourceG, frequencies) };
}

export function defaultEqProfiles(settings: Pick<EngineSettings, "eqFrequencies" | "eqGains">): EqProfiles {
  const source = settings.eqFrequencies ?? ISO_31_BANDS;
  return {
    "15": curveOn(BANDS_15, source, settings.eqGains),
    "31": curveOn(ISO_31_BANDS, source, settings.eqGains),
    custom: curveOn(VARIABLE_BANDS, source, settings.eqGains),
  };
}

function readStoredCurve(entry: unknown): EqCurve | null {
  if (typeof entry !== "object" || entry === null) return null;
  const { frequencies, gains } = entry as Record<string, unknown>;
  if (!Array.isArray(frequencies) || !Array.isArray(gains)) return null;
  if (frequencies.length !== gains.length || frequencies.length < MIN_EQ_POINTS) return null;
  const positive = frequencies.filter((f): f is number => typeof f === "number" && f > 0);
  if (positive.length !== gains.length) return null;
  return { frequencies: positive, gains: resampleGains(positive, gains, positive) };
}

export function loadEqProfiles(settings: EngineSettings): EqProfiles {
  const profiles = defaultEqProfiles(settings);
  const text = readItem(EQ_PROFILES_KEY);
  if (text === null) return profiles;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return profiles;
  }
  if (typeof stored !== "object" || stored === null) return profiles;
  for (const mode of EQ_MODES) {
    const curve = readStoredCurve((stored as Record<string, unknown>)[mode]);
    if (curve) profiles[mode] = curve;
  }
  return profiles;
}
