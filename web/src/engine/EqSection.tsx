import { useRef } from "react";
import { BandSliderBank } from "../controls/BandSliderBank";
import { CurveEditor } from "../controls/CurveEditor";
import { PowerSwitch } from "../controls/PowerSwitch";
import type { EqMode } from "./eq_model";
import { PresetRow } from "./PresetRow";
import type { EngineModel } from "./use_engine_model";

const MODE_BUTTONS: readonly [EqMode, string][] = [
  ["15", "15 段"],
  ["31", "31 段"],
  ["custom", "可变"],
];

export function EqSection({ model, active }: { model: EngineModel; active: boolean }) {
  const fileRef = useRef<HTMLInputElement>(null);
  const { settings, mode } = model;
  const count = settings.eqFrequencies?.length ?? 31;
  return (
    <div className="panel-section eq-section">
      <div className="section-row">
        <span className="section-caption">均衡器电源</span>
        <PowerSwitch
          label="均衡器"
          enabled={active && settings.eqEnabled}
          disabled={!active}
          onChange={(next) => model.patchSettings({ eqEnabled: next })}
        />
      </div>
      {active && !settings.eqEnabled && <p className="section-warning">均衡器电源已关闭，当前不会应用任何 EQ 曲线。</p>}
      <PresetRow model={model} />
      <div className="eq-mode-row">
        <span className="section-caption">{mode === "custom" ? "可变频段均衡器" : `${count} 段图形均衡器`}</span>
        <div className="eq-modes" role="group" aria-label="均衡器模式">
          {MODE_BUTTONS.map(([value, label]) => (
            <button
              key={value}
              type="button"
              className={value === mode ? "eq-mode current" : "eq-mode"}
              aria-pressed={value === mode}
              onClick={() => model.switchMode(value)}
            >
              {label}
            </button>
          ))}
        </div>
        <button type="button" className="text-link" onClick={() => fileRef.current?.click()}>
          导入 CSV/TXT
        </button>
        <button type="button" className="text-link" onClick={model.resetEq}>
          重置
        </button>
        <input
          ref={fileRef}
          type="file"
          hidden
          data-testid="eq-file"
          accept=".csv,.txt,text/csv,text/plain"
          onChange={(event) => {
            const input = event.currentTarget;
            const file = input.files?.[0];
            if (!file) return;
            void model.importEqFile(file).finally(() => {
              input.value = "";
            });
          }}
        />
      </div>
      {model.importMessage !== "" && <p className="eq-import-message">{model.importMessage}</p>}
      <div className="eq-editor">
        {mode === "custom" ? (
          <CurveEditor
            frequencies={settings.eqFrequencies}
            gains={settings.eqGains}
            modeLabel={`可变 · ${count} 点`}
            onMove={model.moveBand}
            onAdd={model.addBand}
            onRemove={model.removeBand}
          />
        ) : (
          <BandSliderBank
            frequencies={settings.eqFrequencies}
            gains={settings.eqGains}
            onGainChange={model.setBandGain}
          />
        )}
      </div>
    </div>
  );
}
