// The preset row's state: the user's list, the name field and the cloud sync.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { EngineSettings } from "../eq/engine_settings";
import { readItem } from "../page/local_store";
import { AUTH_CHANGED_EVENT } from "../page/page_events";
import { AUTH_TOKEN_KEY } from "../page/storage_keys";
import { invoke, isInShell } from "../shell/bridge";
import { builtinPresets } from "./builtin_presets";
import { type CloudPreset, finishSync, planSync } from "./cloud_sync";
import { loadUserPresets, storeUserPresets } from "./preset_store";
import { CLOUD_PREFIX, cloudId, CUSTOM_PREFIX, type UserPreset } from "./user_preset";

export const TOO_FEW_BANDS = "这个预设至少需要 2 个 EQ 频段。";
export const SAVED_DESCRIPTION = "当前澜岑音频引擎设置";

export interface PresetsOptions {
  settings: EngineSettings;
  selection: string;
  setSelection: (id: string) => void;
  applySettings: (id: string, settings: Record<string, unknown>) => void;
  showPanelMessage: (message: string) => void;
}

export interface Presets {
  userPresets: UserPreset[];
  nameField: string;
  setNameField: (text: string) => void;
  syncing: boolean;
  syncError: string | null;
  refusedCloudPresets: number;
  applyPreset: (id: string) => void;
  saveCurrentAsPreset: () => void;
  deleteSelectedPreset: () => void;
  syncCloudPresets: (token: string) => Promise<void>;
}

function storedToken(): string {
  return isInShell() ? (readItem(AUTH_TOKEN_KEY) ?? "") : "";
}

function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

export function usePresets(options: PresetsOptions): Presets {
  const [userPresets, setUserPresetsState] = useState<UserPreset[]>(loadUserPresets);
  const [nameField, setNameField] = useState("");
  const [syncing, setSyncing] = useState(false);
  const [syncError, setSyncError] = useState<string | null>(null);
  const [refusedCloudPresets, setRefused] = useState(0);

  const listRef = useRef(userPresets);
  const nameRef = useRef(nameField);
  nameRef.current = nameField;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const mounted = useRef(true);
  // Saves whose upload has not answered yet, and the cloud ids they were given.
  const pendingUploads = useRef(new Set<string>());
  const renames = useRef(new Map<string, string>());
  const running = useRef<{ token: string; done: Promise<void> } | null>(null);
  const queuedToken = useRef<string | null>(null);

  const setUserPresets = useCallback((next: UserPreset[]) => {
    listRef.current = next;
    setUserPresetsState(next);
  }, []);

  useEffect(() => {
    storeUserPresets(userPresets);
  }, [userPresets]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const runSync = useCallback(
    async (token: string) => {
      setSyncing(true);
      setSyncError(null);
      try {
        const cloud = await invoke<CloudPreset[]>("cloud_list_presets", { token });
        const snapshot = listRef.current;
        const plan = planSync(cloud, snapshot, pendingUploads.current);
        const uploaded = new Map<string, UserPreset>();
        for (const preset of plan.toUpload) {
          const saved = await invoke<CloudPreset>("cloud_save_preset", { token, name: preset.name, payload: preset });
          uploaded.set(preset.id, { ...preset, id: cloudId(saved.id) });
        }
        if (!mounted.current) return;
        setRefused(plan.refused);
        setUserPresets(finishSync(plan, snapshot, uploaded, listRef.current, renames.current));
      } catch (failure) {
        if (mounted.current) setSyncError(failureText(failure));
      } finally {
        if (mounted.current) setSyncing(false);
      }
    },
    [setUserPresets],
  );

  // One sync at a time: a request while one runs joins it, or, for another token,
  // runs once after it.
  const syncCloudPresets = useCallback(
    (token: string): Promise<void> => {
      if (token === "" || !isInShell()) return Promise.resolve();
      const current = running.current;
      if (current) {
        if (token !== current.token) queuedToken.current = token;
        return current.done;
      }
      const done = runSync(token).finally(() => {
        running.current = null;
        const next = queuedToken.current;
        queuedToken.current = null;
        if (next !== null && next !== token && mounted.current) void syncCloudPresets(next);
      });
      running.current = { token, done };
      return done;
    },
    [runSync],
  );

  useEffect(() => {
    void syncCloudPresets(storedToken());
    const onAuthChanged = () => void syncCloudPresets(storedToken());
    window.addEventListener(AUTH_CHANGED_EVENT, onAuthChanged);
    return () => window.removeEventListener(AUTH_CHANGED_EVENT, onAuthChanged);
  }, [syncCloudPresets]);

  const actions = useMemo(
    () => ({
      applyPreset: (id: string) => {
        const { setSelection, applySettings, showPanelMessage } = optionsRef.current;
        const preset = [...builtinPresets, ...listRef.current].find((p) => p.id === id);
        if (!preset) {
          setSelection("");
          return;
        }
        const gains = preset.settings.eqGains;
        if (!Array.isArray(gains) || gains.length < 2) {
          showPanelMessage(TOO_FEW_BANDS);
          return;
        }
        applySettings(preset.id, preset.settings);
      },
      saveCurrentAsPreset: () => {
        const { settings, setSelection } = optionsRef.current;
        const name = nameRef.current.trim() || `自定义 ${listRef.current.length + 1}`;
        const preset: UserPreset = {
          id: `${CUSTOM_PREFIX}${Date.now()}`,
          name,
          description: SAVED_DESCRIPTION,
          settings: { ...settings, eqGains: [...settings.eqGains] },
        };
        setUserPresets([...listRef.current, preset]);
        setSelection(preset.id);
        setNameField("");
        const token = storedToken();
        if (token === "") return;
        pendingUploads.current.add(preset.id);
        invoke<CloudPreset>("cloud_save_preset", { token, name, payload: preset })
          .then(
            (saved) => {
              const newId = cloudId(saved.id);
              renames.current.set(preset.id, newId);
              if (!listRef.current.some((p) => p.id === preset.id)) return;
              setUserPresets(listRef.current.map((p) => (p.id === preset.id ? { ...p, id: newId } : p)));
              if (optionsRef.current.selection === preset.id) optionsRef.current.setSelection(newId);
            },
            () => {},
          )
          .finally(() => pendingUploads.current.delete(preset.id));
      },
      deleteSelectedPreset: () => {
        const { selection, setSelection } = optionsRef.current;
        const preset = listRef.current.find((p) => p.id === selection);
        if (!preset) return;
        setUserPresets(listRef.current.filter((p) => p !== preset));
        setSelection("");
        const token = storedToken();
        if (!preset.id.startsWith(CLOUD_PREFIX) || token === "") return;
        invoke("cloud_delete_preset", { token, id: preset.id.slice(CLOUD_PREFIX.length) }).catch(() => {});
      },
    }),
    [setUserPresets],
  );

  return { userPresets, nameField, setNameField, syncing, syncError, refusedCloudPresets, ...actions, syncCloudPresets };
}
