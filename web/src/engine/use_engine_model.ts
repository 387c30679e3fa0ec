// The engine panel's one settings object and everything that changes it: curve
// operations, presets with their cloud copies, file import. Stores each change.
import { useCallback, useEffect, useRef, useState } from "react";
import { readStoredToken } from "../account/token_store";
import { readItem, writeItem } from "../page/local_store";
import { AUTH_CHANGED_EVENT } from "../page/page_events";
import { ENGINE_SETTINGS_KEY, EQ_PROFILES_KEY, PRESETS_KEY } from "../page/storage_keys";
import { isInShell } from "../shell/bridge";
import { readCommandError, readErrorText } from "../shell/command_errors";
import { invokeCommand } from "../shell/commands";
import { type EngineSettings, processingDefaults } from "./engine_settings";
import { EqImportError, FILE_TOO_LARGE, MAX_EQ_FILE_BYTES, parseEqFile } from "./eq_import";
import {
  addBand,
  type EqMode,
  type EqState,
  moveBand,
  parseStoredProfiles,
  parseStoredSettings,
  removeBand,
  resetEq,
  setBandGain,
  settingsFromPreset,
  startEqState,
  switchEqMode,
  withCurrentProfile,
} from "./eq_model";
import {
  CLOUD_PREFIX,
  findPreset,
  nextPresetName,
  parseStoredPresets,
  planSync,
  savedPreset,
  syncedPresets,
  type UserPreset,
} from "./presets";

const PROFILES_WRITE_MS = 180;
export const TOO_FEW_PRESET_BANDS = "这个预设至少需要 2 个 EQ 频段。";
export const IMPORT_UNREADABLE = "无法解析这个 EQ 文件。";

function cloudToken(): string {
  return isInShell() ? readStoredToken() : "";
}

interface ModelOptions {
  engineRunning: boolean;
  setPanelMessage: (message: string | null) => void;
}

export function useEngineModel({ engineRunning, setPanelMessage }: ModelOptions) {
  const [eq, setEq] = useState<EqState>(() =>
    startEqState(parseStoredSettings(readItem(ENGINE_SETTINGS_KEY)), parseStoredProfiles(readItem(EQ_PROFILES_KEY))),
  );
  const [selection, setSelection] = useState("");
  const [importMessage, setImportMessage] = useState("");
  const [presets, setPresets] = useState<UserPreset[]>(() => parseStoredPresets(readItem(PRESETS_KEY)));
  const [nameField, setNameField] = useState("");
  const [syncing, setSyncing] = useState(false);
  const [syncError, setSyncError] = useState<string | null>(null);
  const [refusedCloudPresets, setRefusedCloudPresets] = useState(0);

  // Operations read the latest state synchronously, so one gesture never sees an old curve.
  const eqRef = useRef(eq);
  const presetsRef = useRef(presets);
  const selectionRef = useRef(selection);
  const runningRef = useRef(engineRunning);
  runningRef.current = engineRunning;

  const commitEq = useCallback((next: EqState) => {
    eqRef.current = next;
    setEq(next);
  }, []);
  const commitPresets = useCallback((next: UserPreset[]) => {
    presetsRef.current = next;
    setPresets(next);
  }, []);
  const select = useCallback((id: string) => {
    selectionRef.current = id;
    setSelection(id);
  }, []);

  useEffect(() => {
    writeItem(ENGINE_SETTINGS_KEY, JSON.stringify(eq.settings));
  }, [eq.settings]);

  useEffect(() => {
    const timer = window.setTimeout(() => writeItem(EQ_PROFILES_KEY, JSON.stringify(eq.profiles)), PROFILES_WRITE_MS);
    return () => window.clearTimeout(timer);
  }, [eq.profiles]);

  useEffect(() => {
    writeItem(PRESETS_KEY, JSON.stringify(presets));
  }, [presets]);

  const change = useCallback(
    (operation: (settings: EngineSettings) => EngineSettings) => {
      const current = eqRef.current;
      commitEq(withCurrentProfile({ ...current, settings: operation(current.settings) }));
      select("");
      setImportMessage("");
    },
    [commitEq, select],
  );

  const patchSettings = useCallback(
    (partial: Partial<EngineSettings>) => change((s) => ({ ...s, ...partial })),
    [change],
  );

  const switchMode = useCallback(
    (mode: EqMode) => {
      const current = eqRef.current;
      if (mode === current.mode) return;
      const next = switchEqMode(current, mode);
      commitEq(next);
      select("");
      setImportMessage("");
      if (runningRef.current) {
        invokeCommand("update_audio_engine", { settings: next.settings }).catch((error: unknown) =>
          setPanelMessage(readCommandError(error).message),
        );
      }
    },
    [commitEq, select, setPanelMessage],
  );

  const restoreProcessingDefaults = useCallback(() => {
    const current = eqRef.current;
    select("");
    commitEq({ ...current, settings: { ...current.settings, ...processingDefaults } });
  }, [commitEq, select]);

  const importEqFile = useCallback(
    async (file: File) => {
      try {
        if (file.size > MAX_EQ_FILE_BYTES) throw new EqImportError(FILE_TOO_LARGE);
        const result = parseEqFile(await file.text());
        const current = eqRef.current;
        commitEq(
          withCurrentProfile({
            ...current,
            mode: "custom",
            settings: {
              ...current.settings,
              eqEnabled: true,
              eqFrequencies: result.frequencies,
              eqGains: result.gains,
            },
          }),
        );
        select("");
        setPanelMessage(null);
        setImportMessage(`已从 ${file.name} 导入 ${result.frequencies.length} 个频段`);
      } catch (error) {
        const message = error instanceof EqImportError || error instanceof Error ? error.message : "";
        setPanelMessage(message || IMPORT_UNREADABLE);
      }
    },
    [commitEq, select, setPanelMessage],
  );

  const applyPreset = useCallback(
    (id: string) => {
      const preset = findPreset(id, presetsRef.current);
      if (!preset) {
        select("");
        return;
      }
      const gains = preset.settings.eqGains;
      if (!Array.isArray(gains) || gains.length < 2) {
        setPanelMessage(TOO_FEW_PRESET_BANDS);
        return;
      }
      select(id);
      const current = eqRef.current;
      const { settings, mode } = settingsFromPreset(preset.settings, current.settings);
      commitEq(withCurrentProfile({ ...current, mode: mode ?? current.mode, settings }));
    },
    [commitEq, select, setPanelMessage],
  );

  // Saves whose upload is out, and those that answered since the running sync began:
  // that sync must not upload them again. `renamed` maps the latter's ids to their
  // cloud ids.
  const savesOut = useRef(new Set<string>());
  const savedDuringSync = useRef(new Set<string>());
  const renamed = useRef(new Map<string, string>());
  const deletedDuringSync = useRef(new Set<string>());
  const deletedWhileSaving = useRef(new Set<string>());

  // Touches only refs and the two stable callbacks above.
  const renameUploaded = useCallback(
    (oldId: string, cloudId: string, token: string) => {
      const newId = `${CLOUD_PREFIX}${cloudId}`;
      savesOut.current.delete(oldId);
      // Deleted while its upload was out: the copy just made in the cloud goes too, or the
      // next sync would bring the preset back.
      if (deletedWhileSaving.current.delete(oldId)) {
        invokeCommand("cloud_delete_preset", { token, id: cloudId }).catch(() => {});
        return;
      }
      renamed.current.set(oldId, newId);
      savedDuringSync.current.add(newId);
      commitPresets(presetsRef.current.map((p) => (p.id === oldId ? { ...p, id: newId } : p)));
      if (selectionRef.current === oldId) select(newId);
    },
    [commitPresets, select],
  );

  const saveCurrentAsPreset = useCallback(() => {
    const preset = savedPreset(
      nextPresetName(nameField, presetsRef.current.length),
      eqRef.current.settings,
      Date.now(),
    );
    commitPresets([...presetsRef.current, preset]);
    select(preset.id);
    setNameField("");
    const token = cloudToken();
    if (token === "") return;
    savesOut.current.add(preset.id);
    invokeCommand("cloud_save_preset", { token, name: preset.name, payload: preset }).then(
      (saved) => renameUploaded(preset.id, saved.id, token),
      () => {
        savesOut.current.delete(preset.id);
        deletedWhileSaving.current.delete(preset.id);
      },
    );
  }, [nameField, commitPresets, select, renameUploaded]);

  const deleteSelectedPreset = useCallback(() => {
    const preset = presetsRef.current.find((p) => p.id === selectionRef.current);
    if (!preset) return;
    commitPresets(presetsRef.current.filter((p) => p !== preset));
    deletedDuringSync.current.add(preset.id);
    if (savesOut.current.has(preset.id)) deletedWhileSaving.current.add(preset.id);
    select("");
    const token = cloudToken();
    if (preset.id.startsWith(CLOUD_PREFIX) && token !== "") {
      invokeCommand("cloud_delete_preset", { token, id: preset.id.slice(CLOUD_PREFIX.length) }).catch(() => {});
    }
  }, [commitPresets, select]);

  // One sync at a time: asking again while one runs only repeats it for another token.
  const syncState = useRef<{ running: string | null; again: string | null }>({ running: null, again: null });
  const mounted = useRef(true);

  const syncCloudPresets = useCallback(
    async (token: string): Promise<void> => {
      if (token === "" || !isInShell()) return;
      const flight = syncState.current;
      if (flight.running !== null) {
        if (token !== flight.running) flight.again = token;
        return;
      }
      flight.running = token;
      savedDuringSync.current.clear();
      renamed.current.clear();
      deletedDuringSync.current.clear();
      setSyncing(true);
      setSyncError(null);
      try {
        const cloud = await invokeCommand("cloud_list_presets", { token });
        const snapshot = presetsRef.current;
        const plan = planSync(
          Array.isArray(cloud) ? cloud : [],
          snapshot,
          new Set([...savesOut.current, ...savedDuringSync.current]),
        );
        const uploaded: UserPreset[] = [];
        for (const preset of plan.toUpload) {
          const saved = await invokeCommand("cloud_save_preset", { token, name: preset.name, payload: preset });
          uploaded.push({ ...preset, id: `${CLOUD_PREFIX}${saved.id}` });
        }
        if (mounted.current) {
          const meanwhile = { renamed: renamed.current, deleted: deletedDuringSync.current };
          commitPresets(syncedPresets(plan, snapshot, uploaded, presetsRef.current, meanwhile));
          setRefusedCloudPresets(plan.refused);
        }
      } catch (error) {
        if (mounted.current) setSyncError(readErrorText(error, String(error)));
      } finally {
        flight.running = null;
        if (mounted.current) setSyncing(false);
        const again = flight.again;
        flight.again = null;
        if (again !== null && mounted.current) void syncCloudPresets(again);
      }
    },
    [commitPresets],
  );

  useEffect(() => {
    mounted.current = true;
    void syncCloudPresets(cloudToken());
    const onAuthChanged = () => void syncCloudPresets(cloudToken());
    window.addEventListener(AUTH_CHANGED_EVENT, onAuthChanged);
    return () => {
      mounted.current = false;
      window.removeEventListener(AUTH_CHANGED_EVENT, onAuthChanged);
    };
  }, [syncCloudPresets]);

  return {
    settings: eq.settings,
    mode: eq.mode,
    selection,
    importMessage,
    presets,
    nameField,
    setNameField,
    syncing,
    syncError,
    refusedCloudPresets,
    patchSettings,
    setBandGain: (index: number, gain: number) => change((s) => setBandGain(s, index, gain)),
    moveBand: (index: number, frequency: number, gain: number) => change((s) => moveBand(s, index, frequency, gain)),
    addBand: (frequency: number, gain: number) => change((s) => addBand(s, frequency, gain)),
    removeBand: (index: number) => change((s) => removeBand(s, index)),
    resetEq: () => change(resetEq),
    switchMode,
    restoreProcessingDefaults,
    importEqFile,
    applyPreset,
    saveCurrentAsPreset,
    deleteSelectedPreset,
    syncCloudPresets,
  };
}

export type EngineModel = ReturnType<typeof useEngineModel>;
