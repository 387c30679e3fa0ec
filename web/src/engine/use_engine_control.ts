// The engine panel's link to the sound: device choice, engine start and stop, the
// status poll with its automatic reconnect, and the pushes of every settings change.
import { type MutableRefObject, useCallback, useEffect, useRef, useState } from "react";
import { isInShell } from "../shell/bridge";
import { readCommandError } from "../shell/command_errors";
import { invokeCommand } from "../shell/commands";
import { listDevicesWithRetry } from "./device_listing";
import {
  type AudioDeviceList,
  type AudioEngineStatus,
  automaticRender,
  chooseRender,
  IDLE_STATUS,
  keepCableInputs,
  matchesAudioService,
} from "./devices";
import type { EngineSettings } from "./engine_settings";

export const OUTSIDE_SHELL = "音频引擎只能在澜岑桌面版中启动。";
export const SERVICE_STARTING = "Windows 音频服务尚未就绪，正在重试…";
export const SERVICE_REFRESH_FAILED = "音频设备读取失败，请点击“重试”。";
export const NO_CABLE = "未检测到澜岑 VB-CABLE / CABLE Output，请确认 VB-Audio Virtual Cable 已安装并启用。";
export const SAME_DEVICES = "捕获设备和输出设备不能相同。";
export const TOO_FEW_BANDS = "EQ 至少需要 2 个频段。";
export const RECONNECTING = "正在自动重连…";

export const POLL_MS = 1500;
export const RECONNECT_MS = 1200;
export const FIRST_LOAD_RETRY_MS = 1500;
export const FIRST_LOAD_RETRIES = 4;
export const AUTO_REFRESH_MS = 1200;
export const ENGINE_PUSH_MS = 80;
export const APO_PUSH_MS = 40;

const messageOf = (failure: unknown) => readCommandError(failure).message;

interface ControlOptions {
  settingsRef: MutableRefObject<EngineSettings>;
  panelMessage: string | null;
  setPanelMessage: (message: string | null) => void;
  onDevicesListed: () => void;
}

export function useEngineControl({ settingsRef, panelMessage, setPanelMessage, onDevicesListed }: ControlOptions) {
  const [deviceList, setDeviceList] = useState<AudioDeviceList | null>(null);
  const [selectedCapture, setSelectedCapture] = useState("");
  const [selectedRender, setSelectedRender] = useState("");
  const [engineStatus, setEngineStatus] = useState<AudioEngineStatus>(IDLE_STATUS);
  const [engineBusy, setEngineBusy] = useState(false);
  const wasRunning = useRef(false);
  const alive = useRef(true);
  const statusRef = useRef(engineStatus);
  statusRef.current = engineStatus;
  const listedRef = useRef(onDevicesListed);
  listedRef.current = onDevicesListed;
  const devicesRef = useRef(deviceList);
  devicesRef.current = deviceList;

  const storeDevices = useCallback((list: AudioDeviceList) => {
    const kept = keepCableInputs(list);
    setDeviceList(kept);
    devicesRef.current = kept;
    listedRef.current();
    return kept;
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // First device load, retried while the audio service is still coming up.
  useEffect(() => {
    if (!isInShell()) {
      setPanelMessage(OUTSIDE_SHELL);
      return;
    }
    let retry: number | undefined;
    const load = (retries: number) => {
      Promise.all([listDevicesWithRetry(() => alive.current), invokeCommand("audio_engine_status")]).then(
        ([list, status]) => {
          if (!alive.current) return;
          const kept = storeDevices(list);
          setEngineStatus(status);
          setSelectedCapture(kept.inputs[0] ?? "");
          setSelectedRender(chooseRender(list, status.running ? (status.renderDevice ?? null) : null));
          setPanelMessage(null);
        },
        (failure: unknown) => {
          if (!alive.current) return;
          const message = messageOf(failure);
          setPanelMessage(matchesAudioService(message) ? SERVICE_STARTING : message);
          if (retries < FIRST_LOAD_RETRIES) retry = window.setTimeout(() => load(retries + 1), FIRST_LOAD_RETRY_MS);
        },
      );
    };
    load(0);
    return () => window.clearTimeout(retry);
  }, [setPanelMessage, storeDevices]);

  const refreshDevices = useCallback(async () => {
    setEngineBusy(true);
    setPanelMessage(null);
    try {
      const kept = storeDevices(await listDevicesWithRetry(() => alive.current));
      setSelectedRender((current) => automaticRender(current, kept));
      setPanelMessage(kept.inputs.length > 0 ? null : NO_CABLE);
    } catch (failure) {
      const message = messageOf(failure);
      setPanelMessage(matchesAudioService(message) ? SERVICE_REFRESH_FAILED : message);
    } finally {
      setEngineBusy(false);
    }
  }, [setPanelMessage, storeDevices]);

  // An audio-service message gets one automatic refresh; the texts written in its
  // place do not match, so this never loops.
  useEffect(() => {
    if (!matchesAudioService(panelMessage)) return;
    const timer = window.setTimeout(() => void refreshDevices(), AUTO_REFRESH_MS);
    return () => window.clearTimeout(timer);
  }, [panelMessage, refreshDevices]);

  const reconnect = useCallback(
    (status: AudioEngineStatus) => {
      // Not cancelled with the panel: a restart once begun finishes its two commands.
      window.setTimeout(async () => {
        const renderDevice = automaticRender(status.renderDevice ?? "", devicesRef.current);
        if (renderDevice !== status.renderDevice && alive.current) setSelectedRender(renderDevice);
        try {
          await invokeCommand("stop_audio_engine");
          const answer = await invokeCommand("start_audio_engine", {
            request: { captureDevice: status.captureDevice, renderDevice, settings: settingsRef.current },
          });
          setEngineStatus(answer);
        } catch (failure) {
          setPanelMessage(messageOf(failure));
        }
      }, RECONNECT_MS);
    },
    [settingsRef, setPanelMessage],
  );

  const takeStatus = useCallback(
    (status: AudioEngineStatus) => {
      setEngineStatus(status);
      if (status.running) {
        wasRunning.current = true;
        setPanelMessage(null);
        return;
      }
      if (typeof status.error !== "string" || status.error === "") return;
      if (wasRunning.current && status.captureDevice && status.renderDevice) {
        wasRunning.current = false;
        setPanelMessage(`${status.error} ${RECONNECTING}`);
        reconnect(status);
      } else {
        setPanelMessage(status.error);
      }
    },
    [reconnect, setPanelMessage],
  );

  useEffect(() => {
    if (!isInShell()) return;
    const timer = window.setInterval(() => {
      invokeCommand("audio_engine_status").then(
        (status) => {
          if (alive.current) takeStatus(status);
        },
        () => {},
      );
    }, POLL_MS);
    return () => window.clearInterval(timer);
  }, [takeStatus]);

  const startEngine = useCallback(async () => {
    if (selectedCapture === "" || selectedRender === "") return;
    setEngineBusy(true);
    setPanelMessage(null);
    try {
      if (statusRef.current.running) await invokeCommand("stop_audio_engine");
      if (selectedCapture === selectedRender) throw SAME_DEVICES;
      const answer = await invokeCommand("start_audio_engine", {
        request: { captureDevice: selectedCapture, renderDevice: selectedRender, settings: settingsRef.current },
      });
      setEngineStatus(answer);
      wasRunning.current = answer.running;
    } catch (failure) {
      setPanelMessage(messageOf(failure));
    } finally {
      setEngineBusy(false);
    }
  }, [selectedCapture, selectedRender, settingsRef, setPanelMessage]);

  const stopEngine = useCallback(async () => {
    setEngineBusy(true);
    setPanelMessage(null);
    try {
      const answer = await invokeCommand("stop_audio_engine");
      setEngineStatus(answer);
      wasRunning.current = false;
    } catch (failure) {
      setPanelMessage(messageOf(failure));
    } finally {
      setEngineBusy(false);
    }
  }, [setPanelMessage]);

  // Used by the APO card before it installs.
  const stopForInstall = useCallback(async () => {
    const answer = await invokeCommand("stop_audio_engine");
    setEngineStatus(answer);
    wasRunning.current = false;
  }, []);

  return {
    deviceList,
    selectedCapture,
    selectedRender,
    setSelectedRender,
    engineStatus,
    engineBusy,
    setEngineBusy,
    refreshDevices,
    startEngine,
    stopEngine,
    stopForInstall,
  };
}

export type EngineControl = ReturnType<typeof useEngineControl>;

// Every settings change reaches a running engine 80 ms and an installed APO 40 ms after
// the last one; a wait that outlives its reason is dropped.
export function useSettingsPushes(
  settings: EngineSettings,
  engineRunning: boolean,
  apoInstalled: boolean,
  setPanelMessage: (message: string | null) => void,
) {
  useEffect(() => {
    if (!engineRunning) return;
    if (!Array.isArray(settings.eqGains) || settings.eqGains.length < 2) {
      setPanelMessage(TOO_FEW_BANDS);
      return;
    }
    const timer = window.setTimeout(() => {
      invokeCommand("update_audio_engine", { settings }).catch((failure: unknown) =>
        setPanelMessage(messageOf(failure)),
      );
    }, ENGINE_PUSH_MS);
    return () => window.clearTimeout(timer);
  }, [settings, engineRunning, setPanelMessage]);

  useEffect(() => {
    if (!apoInstalled || !isInShell()) return;
    const timer = window.setTimeout(() => {
      invokeCommand("set_apo_config", { settings }).catch(() => {});
    }, APO_PUSH_MS);
    return () => window.clearTimeout(timer);
  }, [settings, apoInstalled]);
}
