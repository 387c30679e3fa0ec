// The maker's Windows APO on the chosen playback device: its state, install and
// removal, and which of its dialogs are open.
import { useCallback, useEffect, useRef, useState } from "react";
import { readItem, writeItem } from "../page/local_store";
import { APO_GUIDE_DISMISSED_KEY } from "../page/storage_keys";
import { isInShell } from "../shell/bridge";
import { readCommandError } from "../shell/command_errors";
import { invokeCommand } from "../shell/commands";
import type { ApoDetails } from "./apo_details";
import type { EngineControl } from "./use_engine_control";

export type ApoMode = "auto" | "lfx" | "sfx" | "efx";

export const APO_MODES: readonly [ApoMode, string][] = [
  ["auto", "自动选择（推荐）"],
  ["lfx", "LFX / GFX"],
  ["sfx", "SFX / MFX"],
  ["efx", "SFX / EFX"],
];

export const NO_MODE_LOADED =
  "SFX/MFX、LFX/GFX、SFX/EFX 三种模式都没有加载成功。请确认耳机是默认播放设备，或更换输出设备后重试。";

export function useApo(control: EngineControl) {
  const { selectedRender, setEngineBusy, stopForInstall } = control;
  const [apoInstalled, setApoInstalled] = useState(false);
  const [apoPre, setApoPre] = useState(false);
  const [apoPost, setApoPost] = useState(false);
  const [apoDetailsLoaded, setApoDetailsLoaded] = useState(false);
  const [apoBusy, setApoBusy] = useState(false);
  const [apoError, setApoError] = useState<string | null>(null);
  const [apoMode, setApoMode] = useState<ApoMode>("auto");
  const [installDialogOpen, setInstallDialogOpen] = useState(false);
  const [guideOpen, setGuideOpen] = useState(false);
  const [failureDialogOpen, setFailureDialogOpen] = useState(false);
  const renderRef = useRef(selectedRender);
  renderRef.current = selectedRender;
  const installedRef = useRef(apoInstalled);
  installedRef.current = apoInstalled;
  const runningRef = useRef(control.engineStatus.running);
  runningRef.current = control.engineStatus.running;

  // Answers may come back out of order when the user switches devices quickly: one
  // for a device no longer chosen says nothing about the current one.
  const takeDetails = useCallback(
    (device: string, details: ApoDetails) => {
      if (device !== renderRef.current) return false;
      setApoInstalled(details.installed === true);
      setApoPre(details.pre === true);
      setApoPost(details.post === true);
      setApoDetailsLoaded(true);
      if (details.installed === true) setEngineBusy(false);
      return true;
    },
    [setEngineBusy],
  );

  useEffect(() => {
    if (!isInShell() || selectedRender === "") return;
    const device = selectedRender;
    invokeCommand("zorvelin_apo_details", { device }).then(
      (details) => takeDetails(device, details),
      () => {
        if (device === renderRef.current) setApoDetailsLoaded(true);
      },
    );
  }, [selectedRender, takeDetails]);

  useEffect(() => {
    if (
      isInShell() &&
      selectedRender !== "" &&
      apoDetailsLoaded &&
      !apoInstalled &&
      readItem(APO_GUIDE_DISMISSED_KEY) !== "1"
    ) {
      setGuideOpen(true);
    }
  }, [selectedRender, apoDetailsLoaded, apoInstalled]);

  const refreshApoStatus = useCallback(async () => {
    if (!isInShell()) return;
    const device = renderRef.current;
    try {
      takeDetails(device, await invokeCommand("zorvelin_apo_details", { device }));
    } catch (failure) {
      setApoError(readCommandError(failure).message);
    }
  }, [takeDetails]);

  const toggleApoInstall = useCallback(async () => {
    if (!isInShell()) return;
    setApoBusy(true);
    setApoError(null);
    setFailureDialogOpen(false);
    const installing = !installedRef.current;
    const args = { device: renderRef.current, mode: apoMode };
    try {
      if (installing && runningRef.current) await stopForInstall();
      const installed = await invokeCommand(installing ? "install_zorvelin_apo" : "uninstall_zorvelin_apo", args);
      setApoInstalled(installed === true);
      if (installed === true) setEngineBusy(false);
      await refreshApoStatus();
      if (installing && installed !== true) {
        setApoError(NO_MODE_LOADED);
        setFailureDialogOpen(true);
      }
    } catch (failure) {
      setApoError(readCommandError(failure).message);
      if (installing) setFailureDialogOpen(true);
    } finally {
      setApoBusy(false);
    }
  }, [apoMode, refreshApoStatus, setEngineBusy, stopForInstall]);

  // The card's install button: where the install is started later, so the focus goes
  // there when the guide is put off and no control opened it.
  const installButtonRef = useRef<HTMLButtonElement>(null);

  const postponeGuide = () => {
    writeItem(APO_GUIDE_DISMISSED_KEY, "1");
    setGuideOpen(false);
  };
  const startFromGuide = () => {
    setGuideOpen(false);
    setInstallDialogOpen(true);
  };

  return {
    apoInstalled,
    apoPre,
    apoPost,
    apoBusy,
    apoError,
    apoMode,
    setApoMode,
    installDialogOpen,
    setInstallDialogOpen,
    guideOpen: guideOpen && !apoInstalled,
    failureDialogOpen: failureDialogOpen && !apoInstalled,
    setFailureDialogOpen,
    refreshApoStatus,
    toggleApoInstall,
    postponeGuide,
    startFromGuide,
    installButtonRef,
    openDeviceSelector: () => {
      invokeCommand("open_apo_device_selector").catch(() => {});
    },
  };
}

export type ApoState = ReturnType<typeof useApo>;
