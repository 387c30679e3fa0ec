import { AlertCircle, SlidersHorizontal } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { PowerState, SectionId } from "../frame/sections";
import { ApoDialogs } from "./ApoDialogs";
import type { EngineSettings } from "./engine_settings";
import { EqSection } from "./EqSection";
import { OutputSection } from "./OutputSection";
import { type AdvancedOpen, CompressorSection, GainSection } from "./ProcessingSections";
import { useApo } from "./use_apo";
import { useEngineControl, useSettingsPushes } from "./use_engine_control";
import { useEngineModel } from "./use_engine_model";

export interface EnginePanelProps {
  open: boolean;
  embedded: boolean;
  section: SectionId;
  onPowerStateChange: (state: PowerState) => void;
  onClose: () => void;
}

const HEADINGS: Record<SectionId, [string, string]> = {
  output: ["输出路由", "选择物理耳机并启动音频引擎，系统声音会自动进入处理链。"],
  eq: ["图形均衡器", "15 段、31 段与任意可变频点，统一使用 APO GraphicEQ 算法。"],
  compressor: ["压缩器", "提高脚步 降低枪声 降低环境风噪"],
  gain: ["增益放大器", "控制最终输出总音量，不改变 EQ 曲线。"],
};

const SCROLL_AGAIN_MS = [60, 350];

export function EnginePanel({ section, onPowerStateChange, onClose }: EnginePanelProps) {
  const [panelMessage, setPanelMessage] = useState<string | null>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const scrollTimers = useRef<number[]>([]);

  // The body goes back to its top now and twice more while late layout settles.
  const scrollToTop = useCallback(() => {
    const toTop = () => bodyRef.current?.scrollTo?.({ top: 0 });
    toTop();
    scrollTimers.current.forEach((timer) => window.clearTimeout(timer));
    scrollTimers.current = SCROLL_AGAIN_MS.map((ms) => window.setTimeout(toTop, ms));
  }, []);

  const settingsRef = useRef<EngineSettings>(null as unknown as EngineSettings);
  const control = useEngineControl({ settingsRef, panelMessage, setPanelMessage, onDevicesListed: scrollToTop });
  const apo = useApo(control);
  const engineRunning = control.engineStatus.running === true;
  const model = useEngineModel({ engineRunning, setPanelMessage });
  settingsRef.current = model.settings;
  useSettingsPushes(model.settings, engineRunning, apo.apoInstalled, setPanelMessage);

  const active = engineRunning || apo.apoInstalled;
  const [advanced, setAdvanced] = useState<AdvancedOpen>({ compressor: false, gate: false });
  const [title, subtitle] = HEADINGS[section];

  const { eqEnabled, compressorEnabled, gateEnabled, outputGainEnabled } = model.settings;
  const reportRef = useRef(onPowerStateChange);
  reportRef.current = onPowerStateChange;
  useEffect(() => {
    reportRef.current({
      output: active,
      eq: active && eqEnabled !== false,
      compressor: active && compressorEnabled === true,
      gain: active && outputGainEnabled !== false,
      analyzer: active,
    });
  }, [active, eqEnabled, compressorEnabled, gateEnabled, outputGainEnabled]);

  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    scrollToTop();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    const timers = scrollTimers.current;
    return () => {
      window.removeEventListener("keydown", onKey);
      timers.forEach((timer) => window.clearTimeout(timer));
    };
  }, [scrollToTop]);

  return (
    <section className="engine-panel" aria-label={title}>
      <header className="engine-header">
        <div className="engine-kicker">
          <SlidersHorizontal size={13} aria-hidden="true" />
          内置音频引擎
        </div>
        <h1 className="engine-title">{title}</h1>
        <p className="engine-subtitle">{subtitle}</p>
      </header>
      <div className="engine-body" ref={bodyRef}>
        {section === "output" && (
          <OutputSection control={control} apo={apo} onRestoreDefaults={model.restoreProcessingDefaults} />
        )}
        {panelMessage !== null && (
          <div className="panel-message" role="alert">
            <AlertCircle size={14} aria-hidden="true" />
            <span className="panel-message-text">{panelMessage}</span>
            <button
              type="button"
              className="panel-retry"
              disabled={control.engineBusy}
              onClick={() => void control.refreshDevices()}
            >
              重试
            </button>
          </div>
        )}
        {section === "eq" && <EqSection model={model} active={active} />}
        {section === "compressor" && (
          <CompressorSection model={model} active={active} advanced={advanced} onAdvancedChange={setAdvanced} />
        )}
        {section === "gain" && <GainSection model={model} active={active} />}
      </div>
      <ApoDialogs apo={apo} control={control} />
    </section>
  );
}
