import type { PowerState, SectionId } from "../frame/sections";

export interface EnginePanelProps {
  open: boolean;
  embedded: boolean;
  section: SectionId;
  onPowerStateChange: (state: PowerState) => void;
  onClose: () => void;
}

// The place of the audio views (devices, engine, APO card, equaliser, dynamics, gain).
// They are not part of this page yet, so the place stays empty.
export function EnginePanel({ section }: EnginePanelProps) {
  return <section className="engine-panel" data-section={section} aria-label="音频处理面板" />;
}
