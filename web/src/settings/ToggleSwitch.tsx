export interface ToggleSwitchProps {
  enabled: boolean;
  disabled?: boolean;
  onChange: (next: boolean) => void;
  label?: string;
}

export function ToggleSwitch({ enabled, disabled = false, onChange, label }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={enabled}
      aria-label={label}
      disabled={disabled}
      className={enabled ? "toggle-switch on" : "toggle-switch"}
      onClick={() => onChange(!enabled)}
    >
      <span className="toggle-knob" />
    </button>
  );
}
