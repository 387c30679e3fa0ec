import { AlertCircle, SlidersHorizontal } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { PowerState, SectionId } from "../frame/sections";
import { EqSection } from "./EqSection";
import { type AdvancedOpen, CompressorSection, GainSection } from "./ProcessingSections";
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

export function EnginePanel({ section, onPowerStateChange, onClose }: EnginePanelProps) {
  // The engine and the Windows APO are not connected to this panel yet: neither runs.
  const engineRunning = false;
  const apoInstalled = false;
  const active = engineRunning || apoInstalled;
  const model = useEngineModel({ engineRunning });
  const [advanced, setAdvanced] = useState<AdvancedOpen>({ compressor: false, gate: false });
  const [title, subtitle] = HEADINGS[section];

  const { eqEnabled, compressorEnabled, outputGainEnabled } = model.settings;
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
  }, [active, eqEnabled, compressorEnabled, outputGainEnabled]);

  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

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
      <div className="engine-body">
        {section === "output" && (
          <div className="output-section">
            <button type="button" className="restore-defaults" onClick={model.restoreProcessingDefaults}>
              恢复默认处理参数
            </button>
          </div>
        )}
        {model.panelMessage !== null && (
          <div className="panel-message" role="alert">
            <AlertCircle size={14} aria-hidden="true" />
            <span>{model.panelMessage}</span>
          </div>
        )}
        {section === "eq" && <EqSection model={model} active={active} />}
        {section === "compressor" && (
          <CompressorSection model={model} active={active} advanced={advanced} onAdvancedChange={setAdvanced} />
        )}
        {section === "gain" && <GainSection model={model} active={active} />}
      </div>
    </section>
  );
}
