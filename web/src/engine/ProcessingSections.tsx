import { ChevronDown } from "lucide-react";
import { Knob } from "../controls/Knob";
import { PowerSwitch } from "../controls/PowerSwitch";
import { COMPRESSOR_DEFAULTS, type EngineSettings, GATE_DEFAULTS } from "./engine_settings";
import {
  COMPRESSOR_ADVANCED_KNOBS,
  COMPRESSOR_KNOBS,
  GATE_ADVANCED_KNOBS,
  GATE_KNOBS,
  type KnobSpec,
  OUTPUT_GAIN_KNOB,
} from "./knob_specs";
import type { EngineModel } from "./use_engine_model";

function SpecKnob({ spec, model }: { spec: KnobSpec; model: EngineModel }) {
  const value = model.settings[spec.key];
  return (
    <Knob
      label={spec.label}
      sublabel={spec.sublabel}
      value={typeof value === "number" ? value : spec.defaultValue}
      min={spec.min}
      max={spec.max}
      step={spec.step}
      defaultValue={spec.defaultValue}
      format={spec.format}
      inputScale={spec.inputScale}
      inputUnit={spec.inputUnit}
      size={spec.size}
      onChange={(next) => model.patchSettings({ [spec.key]: next } as Partial<EngineSettings>)}
    />
  );
}

function KnobBox({ specs, model }: { specs: readonly KnobSpec[]; model: EngineModel }) {
  return (
    <div className="knob-box">
      {specs.map((spec) => (
        <SpecKnob key={spec.key} spec={spec} model={model} />
      ))}
    </div>
  );
}

interface BlockProps {
  caption: string;
  switchLabel: string;
  flag: "compressorEnabled" | "gateEnabled";
  reset: Partial<EngineSettings>;
  basic: readonly KnobSpec[];
  advanced: readonly KnobSpec[];
  model: EngineModel;
  active: boolean;
  open: boolean;
  onToggle: () => void;
}

function DynamicsBlock({
  caption,
  switchLabel,
  flag,
  reset,
  basic,
  advanced,
  model,
  active,
  open,
  onToggle,
}: BlockProps) {
  const on = active && model.settings[flag] === true;
  return (
    <div className="dynamics-block">
      <div className="section-row">
        <span className="section-caption">{caption}</span>
        <div className="section-actions">
          <button type="button" className="text-link" onClick={() => model.patchSettings(reset)}>
            重置
          </button>
          <PowerSwitch
            label={switchLabel}
            enabled={on}
            disabled={!active}
            onChange={() => model.patchSettings({ [flag]: !on })}
          />
        </div>
      </div>
      <KnobBox specs={basic} model={model} />
      <button type="button" className="advanced-toggle" aria-expanded={open} onClick={onToggle}>
        高级设置
        <ChevronDown size={12} className={open ? "chevron open" : "chevron"} aria-hidden="true" />
      </button>
      {open && <KnobBox specs={advanced} model={model} />}
    </div>
  );
}

export interface AdvancedOpen {
  compressor: boolean;
  gate: boolean;
}

interface CompressorSectionProps {
  model: EngineModel;
  active: boolean;
  advanced: AdvancedOpen;
  onAdvancedChange: (next: AdvancedOpen) => void;
}

export function CompressorSection({ model, active, advanced, onAdvancedChange }: CompressorSectionProps) {
  return (
    <div className="panel-section compressor-section">
      <DynamicsBlock
        caption="压缩器参数（压低枪声 提高脚步）"
        switchLabel="压缩器"
        flag="compressorEnabled"
        reset={{ ...COMPRESSOR_DEFAULTS, compressorEnabled: true }}
        basic={COMPRESSOR_KNOBS}
        advanced={COMPRESSOR_ADVANCED_KNOBS}
        model={model}
        active={active}
        open={advanced.compressor}
        onToggle={() => onAdvancedChange({ ...advanced, compressor: !advanced.compressor })}
      />
      <div className="gate-divider">
        <DynamicsBlock
          caption="噪声门参数（降低环境风噪）"
          switchLabel="噪声门"
          flag="gateEnabled"
          reset={{ ...GATE_DEFAULTS }}
          basic={GATE_KNOBS}
          advanced={GATE_ADVANCED_KNOBS}
          model={model}
          active={active}
          open={advanced.gate}
          onToggle={() => onAdvancedChange({ ...advanced, gate: !advanced.gate })}
        />
      </div>
    </div>
  );
}

export function GainSection({ model, active }: { model: EngineModel; active: boolean }) {
  const on = active && model.settings.outputGainEnabled !== false;
  return (
    <div className="panel-section gain-section">
      <div className="section-row">
        <span className="section-caption">增益放大器电源</span>
        <div className="section-actions">
          <button
            type="button"
            className="text-link"
            onClick={() => model.patchSettings({ outputGainDb: 0, outputGainEnabled: true })}
          >
            重置
          </button>
          <PowerSwitch
            label="增益放大器"
            enabled={on}
            disabled={!active}
            onChange={() => model.patchSettings({ outputGainEnabled: !on })}
          />
        </div>
      </div>
      <div className="gain-box">
        <SpecKnob spec={OUTPUT_GAIN_KNOB} model={model} />
        <p className="gain-note">只改变最终输出音量，不改变 EQ 曲线和压缩阈值。</p>
      </div>
    </div>
  );
}
