import { Power } from "lucide-react";

export interface PowerSwitchProps {
  enabled: boolean;
  label: string;
  onChange: (next: boolean) => void;
  disabled?: boolean;
}

export function PowerSwitch({ enabled, label, onChange, disabled = false }: PowerSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={enabled}
      aria-label={`${label}电源`}
      aria-disabled={disabled}
      className={enabled ? "power-switch on" : "power-switch"}
      data-disabled={disabled}
      onClick={() => {
        if (!disabled) onChange(!enabled);
      }}
    >
      <Power size={12} strokeWidth={2} aria-hidden="true" />
      {enabled ? "开启" : "关闭"}
    </button>
  );
}
