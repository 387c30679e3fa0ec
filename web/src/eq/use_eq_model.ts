// The panel's settings, curve profiles and mode, with the preset selection and the
// import message that every change other than a preset clears. Stores the settings at
// once and the profiles 180 ms after their last change.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { writeItem } from "../page/local_store";
import { ENGINE_SETTINGS_KEY, EQ_PROFILES_KEY } from "../page/storage_keys";
import { readCommandError } from "../shell/command_errors";
import { invoke } from "../shell/bridge";
import type { EqMode } from "./bands";
import { type EngineSettings, processingDefaults } from "./engine_settings";
import * as ops from "./eq_state";

export const PROFILES_WRITE_DELAY_MS = 180;

export interface EqModelOptions {
  engineRunning: boolean;
  showPanelMessage: (message: string | null) => void;
}

export interface EqModel extends ops.EqState {
  selection: string;
  importMessage: string;
  setSelection: (id: string) => void;
  patchSettings: (patch: Partial<EngineSettings>) => void;
  setBandGain: (index: number, gain: number) => void;
  moveBand: (index: number, frequency: number, gain: number) => void;
  addBand: (frequency: number, gain: number) => void;
  removeBand: (index: number) => void;
  resetEq: () => void;
  switchEqMode: (mode: EqMode) => void;
  importCurve: (frequencies: number[], gains: number[], message: string) => void;
  applyPresetSettings: (id: string, settings: Record<string, unknown>) => void;
  restoreProcessingDefaults: () => void;
}

export function useEqModel({ engineRunning, showPanelMessage }: EqModelOptions): EqModel {
  const [state, setState] = useState<ops.EqState>(ops.startEqState);
  const [selection, setSelection] = useState("");
  const [importMessage, setImportMessage] = useState("");
  const stateRef = useRef(state);
  stateRef.current = state;
  const runningRef = useRef(engineRunning);
  runningRef.current = engineRunning;
  const messageRef = useRef(showPanelMessage);
  messageRef.current = showPanelMessage;

  useEffect(() => {
    writeItem(ENGINE_SETTINGS_KEY, JSON.stringify(state.settings));
  }, [state.settings]);

  useEffect(() => {
    const timer = window.setTimeout(() => writeItem(EQ_PROFILES_KEY, JSON.stringify(state.profiles)), PROFILES_WRITE_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [state.profiles]);

  const operations = useMemo(() => {
    // A curve or knob change: the preset row and the import message no longer describe it.
    const change = (next: (s: ops.EqState) => ops.EqState) => {
      const updated = next(stateRef.current);
      stateRef.current = updated;
      setState(updated);
      setSelection("");
      setImportMessage("");
      return updated;
    };
    return {
      patchSettings: (patch: Partial<EngineSettings>) => void change((s) => ops.patchSettings(s, patch)),
      setBandGain: (index: number, gain: number) => void change((s) => ops.setBandGain(s, index, gain)),
      moveBand: (index: number, frequency: number, gain: number) => void change((s) => ops.moveBand(s, index, frequency, gain)),
      addBand: (frequency: number, gain: number) => void change((s) => ops.addBand(s, frequency, gain)),
      removeBand: (index: number) => void change((s) => ops.removeBand(s, index)),
      resetEq: () => void change(ops.resetEq),
      switchEqMode: (mode: EqMode) => {
        if (mode === stateRef.current.mode) return;
        const updated = change((s) => ops.switchEqMode(s, mode));
        if (!runningRef.current) return;
        invoke("update_audio_engine", { settings: updated.settings }).catch((failure: unknown) =>
          messageRef.current(readCommandError(failure).message),
        );
      },
      importCurve: (frequencies: number[], gains: number[], message: string) => {
        change((s) => ops.importCurve(s, frequencies, gains));
        setImportMessage(message);
        messageRef.current(null);
      },
      applyPresetSettings: (id: string, settings: Record<string, unknown>) => {
        const updated = ops.applyPresetSettings(stateRef.current, settings);
        stateRef.current = updated;
        setState(updated);
        setSelection(id);
      },
      restoreProcessingDefaults: () => {
        const updated = ops.patchSettings(stateRef.current, processingDefaults);
        stateRef.current = updated;
        setState(updated);
        setSelection("");
      },
    };
  }, []);

  const select = useCallback((id: string) => setSelection(id), []);

  return { ...state, selection, importMessage, setSelection: select, ...operations };
}
