import { type ChangeEvent, type ReactNode, useRef } from "react";
import { BandSliderBank } from "../controls/BandSliderBank";
import { CurveEditor } from "../controls/CurveEditor";
import { PowerSwitch } from "../controls/PowerSwitch";
import type { EqMode } from "./bands";
import { importEqFile } from "./import_eq_file";
import type { EqModel } from "./use_eq_model";

export interface EqSectionProps {
  model: EqModel;
  processingOn: boolean;
  presetRow: ReactNode;
  showPanelMessage: (message: string) => void;
}

const MODE_BUTTONS: readonly { mode: EqMode; label: string }[] = [
  { mode: "15", label: "15 段" },
  { mode: "31", label: "31 段" },
  { mode: "custom", label: "可变" },
];

export function EqSection({ model, processingOn, presetRow, showPanelMessage }: EqSectionProps) {
  const fileInput = useRef<HTMLInputElement>(null);
  const count = model.settings.eqFrequencies?.length ?? 31;
  const modeLabel = `可变 · ${count} 点`;

  const onFileChosen = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    if (!file) return;
    const outcome = await importEqFile(file);
    input.value = "";
    if ("error" in outcome) showPanelMessage(outcome.error);
    else model.importCurve(outcome.frequencies, outcome.gains, outcome.message);
  };

  return (
    <div className="eq-section">
      <div className="block-header">
        <span className="caption">均衡器电源</span>
        <PowerSwitch
          label="均衡器"
          enabled={processingOn && model.settings.eqEnabled !== false}
          disabled={!processingOn}
          onChange={(next) => model.patchSettings({ eqEnabled: next })}
        />
      </div>
      {processingOn && model.settings.eqEnabled === false && (
        <p className="eq-off-note">均衡器电源已关闭，当前不会应用任何 EQ 曲线。</p>
      )}
      {presetRow}
      <div className="eq-mode-row">
        <span className="caption">{model.mode === "custom" ? "可变频段均衡器" : `${count} 段图形均衡器`}</span>
        <div className="eq-mode-buttons">
          {MODE_BUTTONS.map(({ mode, label }) => (
            <button
              key={mode}
              type="button"
              className={model.mode === mode ? "eq-mode current" : "eq-mode"}
              aria-pressed={model.mode === mode}
              onClick={() => model.switchEqMode(mode)}
            >
              {label}
            </button>
          ))}
        </div>
        <button type="button" className="text-link" onClick={() => fileInput.current?.click()}>
          导入 CSV/TXT
        </button>
        <button type="button" className="text-link" onClick={model.resetEq}>
          重置
        </button>
        <input
          ref={fileInput}
          type="file"
          accept=".csv,.txt,text/csv,text/plain"
          hidden
          data-testid="eq-file-input"
          onChange={(event) => void onFileChosen(event)}
        />
      </div>
      {model.importMessage !== "" && <p className="eq-import-message">{model.importMessage}</p>}
      <div className="eq-editor">
        {model.mode === "custom" ? (
          <CurveEditor
            frequencies={model.settings.eqFrequencies}
            gains={model.settings.eqGains}
            modeLabel={modeLabel}
            onMove={model.moveBand}
            onAdd={model.addBand}
            onRemove={model.removeBand}
          />
        ) : (
          <BandSliderBank frequencies={model.settings.eqFrequencies} gains={model.settings.eqGains} onGainChange={model.setBandGain} />
        )}
      </div>
    </div>
  );
}
