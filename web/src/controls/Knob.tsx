import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { clamp } from "./control_math";
import { arcPath, dragKnobValue, entryText, knobAngle, polar, readEntry, snapKnobValue } from "./knob_math";

export interface KnobProps {
  label: string;
  sublabel?: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  defaultValue: number;
  format: (value: number) => string;
  onChange: (value: number) => void;
  size?: number;
  inputScale?: number;
  inputUnit?: string;
}

export function Knob({
  label,
  sublabel,
  value,
  min,
  max,
  step = 0.1,
  defaultValue,
  format,
  onChange,
  size = 78,
  inputScale = 1,
  inputUnit = "",
}: KnobProps) {
  const range = { min, max, step };
  const shown = clamp(value, min, max);
  const [origin, setOrigin] = useState<{ y: number; value: number } | null>(null);
  const [editing, setEditing] = useState(false);
  const [entry, setEntry] = useState("");
  const dialRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const set = (next: number) => onChange(snapKnobValue(next, range));
  const latest = useRef({ shown, set });
  latest.current = { shown, set };

  // React's wheel listeners are passive; this one must keep the panel from scrolling.
  useEffect(() => {
    const dial = dialRef.current;
    if (!dial) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const { shown: now, set: apply } = latest.current;
      apply(event.deltaY < 0 ? now + step : now - step);
    };
    dial.addEventListener("wheel", onWheel, { passive: false });
    return () => dial.removeEventListener("wheel", onWheel);
  }, [step]);

  useEffect(() => {
    if (editing) inputRef.current?.select();
  }, [editing]);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setOrigin({ y: event.clientY, value: shown });
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!origin || event.clientY === origin.y) return;
    onChange(dragKnobValue(origin.value, origin.y, event.clientY, range, event.shiftKey));
  };
  const endDrag = (event: ReactPointerEvent<HTMLDivElement>) => {
    setOrigin(null);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId))
      event.currentTarget.releasePointerCapture(event.pointerId);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowUp" || event.key === "ArrowRight") set(shown + step);
    else if (event.key === "ArrowDown" || event.key === "ArrowLeft") set(shown - step);
    else return;
    event.preventDefault();
  };
  const cancelled = useRef(false);
  const commitEntry = () => {
    if (cancelled.current) return;
    const typed = readEntry(entry, inputScale);
    if (typed !== null) set(typed);
    setEditing(false);
  };

  const center = size / 2;
  const radius = center - 9;
  const angle = knobAngle(shown, range);
  const [px, py] = polar(center, radius - 13, angle);
  const name = sublabel ? `${label} ${sublabel}` : label;

  return (
    <div className="knob">
      <div
        ref={dialRef}
        className={origin ? "knob-dial dragging" : "knob-dial"}
        role="slider"
        tabIndex={0}
        aria-label={name}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={shown}
        style={{ width: size, height: size }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onKeyDown={onKeyDown}
        onContextMenu={(event) => {
          event.preventDefault();
          set(defaultValue);
        }}
        onDoubleClick={() => {
          cancelled.current = false;
          setEntry(entryText(shown, inputScale));
          setEditing(true);
        }}
      >
        <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
          <circle
            cx={center}
            cy={center}
            r={radius}
            fill="none"
            stroke="#ffffff"
            strokeOpacity="0.08"
            strokeWidth="3"
          />
          <path
            d={arcPath(center, radius, -135, 135)}
            fill="none"
            stroke="#ffffff"
            strokeOpacity="0.1"
            strokeWidth="3"
            strokeLinecap="round"
          />
          {angle > -135 && (
            <path
              d={arcPath(center, radius, -135, angle)}
              fill="none"
              stroke="#ffffff"
              strokeOpacity="0.92"
              strokeWidth="3"
              strokeLinecap="round"
            />
          )}
          <circle
            cx={center}
            cy={center}
            r={radius - 8}
            fill="#ffffff"
            fillOpacity="0.045"
            stroke="#ffffff"
            strokeOpacity="0.08"
          />
          <line
            x1={center}
            y1={center}
            x2={px}
            y2={py}
            stroke="#ffffff"
            strokeOpacity="0.85"
            strokeWidth="1.6"
            strokeLinecap="round"
          />
          <circle cx={center} cy={center} r={2.2} fill="#ffffff" fillOpacity="0.9" />
        </svg>
      </div>
      <div className="knob-text">
        <div className="knob-label">{label}</div>
        {sublabel && <div className="knob-sublabel">{sublabel}</div>}
        {editing ? (
          <div className="knob-entry">
            <input
              ref={inputRef}
              aria-label={`${name} 数值`}
              value={entry}
              autoFocus
              onChange={(event) => setEntry(event.target.value)}
              onBlur={commitEntry}
              onKeyDown={(event) => {
                if (event.key === "Enter") commitEntry();
                else if (event.key === "Escape") {
                  cancelled.current = true;
                  setEditing(false);
                }
              }}
            />
            {inputUnit && <span>{inputUnit}</span>}
          </div>
        ) : (
          <div className="knob-value">{format(shown)}</div>
        )}
      </div>
    </div>
  );
}
