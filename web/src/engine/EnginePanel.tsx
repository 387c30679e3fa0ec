import { useCallback, useState } from "react";
import { EqSection } from "../eq/EqSection";
import { useEqModel } from "../eq/use_eq_model";
import type { PowerState, SectionId } from "../frame/sections";
import { PresetRow } from "../presets/PresetRow";
import { usePresets } from "../presets/use_presets";
import { CompressorSection, GainSection, RestoreDefaultsButton, useAdvancedBoxes } from "../processing/ProcessingSections";

export interface EnginePanelProps {
  open: boolean;
  embedded: boolean;
  section: SectionId;
  onPowerStateChange: (state: PowerState) => void;
  onClose: () => void;
}

// The audio views: one state for all sections, so nothing is lost between them.
// Device choice, the engine's start and status and the APO card are not part of this
// page yet; until they are, neither the engine runs nor the APO is installed.
export function EnginePanel({ section }: EnginePanelProps) {
  const engineRunning = false;
  const apoInstalled = false;
  const processingOn = engineRunning || apoInstalled;
  const [panelMessage, setPanelMessage] = useState<string | null>(null);
  const showPanelMessage = useCallback((message: string | null) => setPanelMessage(message), []);
  const model = useEqModel({ engineRunning, showPanelMessage });
  const presets = usePresets({
    settings: model.settings,
    selection: model.selection,
    setSelection: model.setSelection,
    applySettings: model.applyPresetSettings,
    showPanelMessage,
  });
  const advanced = useAdvancedBoxes();
  const processing = { settings: model.settings, processingOn, patchSettings: model.patchSettings };

  return (
    <section className="engine-panel" data-section={section} aria-label="音频处理面板">
      {section === "output" && <RestoreDefaultsButton onRestore={model.restoreProcessingDefaults} />}
      {panelMessage !== null && (
        <div className="panel-message" role="alert">
          {panelMessage}
        </div>
      )}
      {section === "eq" && (
        <EqSection
          model={model}
          processingOn={processingOn}
          showPanelMessage={showPanelMessage}
          presetRow={<PresetRow presets={presets} selection={model.selection} />}
        />
      )}
      {section === "compressor" && <CompressorSection {...processing} {...advanced} />}
      {section === "gain" && <GainSection {...processing} />}
    </section>
  );
}
