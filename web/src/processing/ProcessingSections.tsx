import { ChevronDown } from "lucide-react";
import { useState } from "react";
import { Knob } from "../controls/Knob";
import { PowerSwitch } from "../controls/PowerSwitch";
import type { EngineSettings } from "../eq/engine_settings";
import {
  COMPRESSOR_ADVANCED_KNOBS,
  COMPRESSOR_MAIN_KNOBS,
  COMPRESSOR_RESET,
  GAIN_RESET,
  GATE_ADVANCED_KNOBS,
  GATE_MAIN_KNOBS,
  GATE_RESET,
  type KnobSpec,
  OUTPUT_GAIN_KNOB,
} from "./knob_specs";

export interface ProcessingProps {
  settings: EngineSettings;
  processingOn: boolean;
  patchSettings: (patch: Partial<EngineSettings>) => void;
}

type Flag = "compressorEnabled" | "gateEnabled" | "outputGainEnabled";

function SpecKnob({ spec, settings, patchSettings }: { spec: KnobSpec } & Omit<ProcessingProps, "processingOn">) {
  const stored = settings[spec.key];
  return (
    <Knob
      label={spec.label}
      sublabel={spec.sublabel}
      value={typeof stored === "number" ? stored : spec.defaultValue}
      min={spec.min}
      max={spec.max}
      step={spec.step}
      defaultValue={spec.defaultValue}
      format={spec.format}
      inputUnit={spec.inputUnit}
      inputScale={spec.inputScale}
      size={spec.size}
      onChange={(value) => patchSettings({ [spec.key]: value })}
    />
  );
}

function BlockHeader({
  caption,
  switchLabel,
  flag,
  absentOn,
  reset,
  resetLabel,
  settings,
  processingOn,
  patchSettings,
}: ProcessingProps & { caption: string; switchLabel: string; flag: Flag; absentOn: boolean; reset: Partial<EngineSettings>; resetLabel: string }) {
  const stored = settings[flag];
  const on = processingOn && (stored === undefined ? absentOn : stored === true);
  return (
    <div className="block-header">
      <span className="caption">{caption}</span>
      <div className="block-actions">
        <button type="button" className="text-link" aria-label={resetLabel} onClick={() => patchSettings(reset)}>
          重置
        </button>
        <PowerSwitch label={switchLabel} enabled={on} disabled={!processingOn} onChange={(next) => patchSettings({ [flag]: next })} />
      </div>
    </div>
  );
}

function KnobBox({ specs, ...props }: { specs: readonly KnobSpec[] } & Omit<ProcessingProps, "processingOn">) {
  return (
    <div className="knob-box">
      {specs.map((spec) => (
        <SpecKnob key={spec.key} spec={spec} {...props} />
      ))}
    </div>
  );
}

function AdvancedToggle({ open, onToggle }: { open: boolean; onToggle: () => void }) {
  return (
    <button type="button" className="advanced-toggle" aria-expanded={open} onClick={onToggle}>
      高级设置
      <ChevronDown size={12} className={open ? "chevron open" : "chevron"} aria-hidden />
    </button>
  );
}

// The compressor and, below it, the noise gate. The advanced boxes' state is the
// panel's, so it survives moving between sections.
export function CompressorSection(
  props: ProcessingProps & { compressorAdvancedOpen: boolean; gateAdvancedOpen: boolean; onToggleCompressor: () => void; onToggleGate: () => void },
) {
  const { settings, patchSettings } = props;
  return (
    <div className="processing-section">
      <div className="processing-block">
        <BlockHeader
          {...props}
          caption="压缩器参数（压低枪声 提高脚步）"
          switchLabel="压缩器"
          flag="compressorEnabled"
          absentOn={false}
          reset={COMPRESSOR_RESET}
          resetLabel="重置压缩器"
        />
        <KnobBox specs={COMPRESSOR_MAIN_KNOBS} settings={settings} patchSettings={patchSettings} />
        <AdvancedToggle open={props.compressorAdvancedOpen} onToggle={props.onToggleCompressor} />
        {props.compressorAdvancedOpen && <KnobBox specs={COMPRESSOR_ADVANCED_KNOBS} settings={settings} patchSettings={patchSettings} />}
      </div>
      <div className="processing-block gate">
        <BlockHeader
          {...props}
          caption="噪声门参数（降低环境风噪）"
          switchLabel="噪声门"
          flag="gateEnabled"
          absentOn={false}
          reset={GATE_RESET}
          resetLabel="重置噪声门"
        />
        <KnobBox specs={GATE_MAIN_KNOBS} settings={settings} patchSettings={patchSettings} />
        <AdvancedToggle open={props.gateAdvancedOpen} onToggle={props.onToggleGate} />
        {props.gateAdvancedOpen && <KnobBox specs={GATE_ADVANCED_KNOBS} settings={settings} patchSettings={patchSettings} />}
      </div>
    </div>
  );
}

export function GainSection(props: ProcessingProps) {
  return (
    <div className="processing-section">
      <BlockHeader
        {...props}
        caption="增益放大器电源"
        switchLabel="增益放大器"
        flag="outputGainEnabled"
        absentOn
        reset={GAIN_RESET}
        resetLabel="重置增益放大器"
      />
      <div className="gain-box">
        <SpecKnob spec={OUTPUT_GAIN_KNOB} settings={props.settings} patchSettings={props.patchSettings} />
        <p className="gain-note">只改变最终输出音量，不改变 EQ 曲线和压缩阈值。</p>
      </div>
    </div>
  );
}

export function RestoreDefaultsButton({ onRestore }: { onRestore: () => void }) {
  return (
    <button type="button" className="restore-defaults" onClick={onRestore}>
      恢复默认处理参数
    </button>
  );
}

export function useAdvancedBoxes() {
  const [compressorAdvancedOpen, setCompressor] = useState(false);
  const [gateAdvancedOpen, setGate] = useState(false);
  return {
    compressorAdvancedOpen,
    gateAdvancedOpen,
    onToggleCompressor: () => setCompressor((open) => !open),
    onToggleGate: () => setGate((open) => !open),
  };
}
