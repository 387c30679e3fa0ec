import { type KeyboardEvent, type PointerEvent, useEffect, useRef, useState } from "react";
import { arcPath, dragValue, entryText, knobAngle, polarPoint, readEntry, shownValue, snapValue } from "./knob_math";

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

interface DragOrigin {
  y: number;
  value: number;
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
  const shown = shownValue(value, min, max);
  const [origin, setOrigin] = useState<DragOrigin | null>(null);
  const [editing, setEditing] = useState(false);
  const [entry, setEntry] = useState("");
  const dialRef = useRef<HTMLDivElement>(null);
  const entryDone = useRef(false);

  const set = (next: number) => onChange(snapValue(next, step, min, max));

  // The wheel listener must be able to keep the page from scrolling, which React's
  // passive wheel handler cannot.
  const wheelStep = useRef((_up: boolean) => {});
  wheelStep.current = (up) => set(shown + (up ? step : -step));
  useEffect(() => {
    const dial = dialRef.current;
    if (!dial) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      wheelStep.current(event.deltaY < 0);
    };
    dial.addEventListener("wheel", onWheel, { passive: false });
    return () => dial.removeEventListener("wheel", onWheel);
  }, []);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setOrigin({ y: event.clientY, value: shown });
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (!origin) return;
    set(dragValue(origin.value, origin.y, event.clientY, min, max, event.shiftKey));
  };
  const endDrag = (event: PointerEvent<HTMLDivElement>) => {
    if (!origin) return;
    setOrigin(null);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowUp" || event.key === "ArrowRight") set(shown + step);
    else if (event.key === "ArrowDown" || event.key === "ArrowLeft") set(shown - step);
    else return;
    event.preventDefault();
  };

  const openEntry = () => {
    entryDone.current = false;
    setEntry(entryText(shown, inputScale));
    setEditing(true);
  };
  const closeEntry = (commit: boolean) => {
    if (entryDone.current) return;
    entryDone.current = true;
    setEditing(false);
    if (!commit) return;
    const typed = readEntry(entry, inputScale);
    if (typed !== null) set(typed);
  };

  const center = size / 2;
  const radius = center - 9;
  const angle = knobAngle(shown, min, max);
  const [pointerX, pointerY] = polarPoint(center, radius - 13, angle);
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
        aria-valuetext={format(shown)}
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
        onDoubleClick={openEntry}
      >
        <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden>
          <circle cx={center} cy={center} r={radius} fill="none" stroke="#ffffff14" strokeWidth={3} />
          <path d={arcPath(center, radius, -135, 135)} fill="none" stroke="#ffffff1a" strokeWidth={3} strokeLinecap="round" />
          {angle > -135 && (
            <path d={arcPath(center, radius, -135, angle)} fill="none" stroke="#ffffffeb" strokeWidth={3} strokeLinecap="round" />
          )}
          <circle cx={center} cy={center} r={radius - 8} fill="#ffffff0b" stroke="#ffffff14" />
          <line x1={center} y1={center} x2={pointerX} y2={pointerY} stroke="#ffffffd9" strokeWidth={1.6} strokeLinecap="round" />
          <circle cx={center} cy={center} r={2.2} fill="#ffffffe6" />
        </svg>
      </div>
      <div className="knob-caption">
        <div className="knob-label">{label}</div>
        {sublabel && <div className="knob-sublabel">{sublabel}</div>}
        {editing ? (
          <div className="knob-entry">
            <input
              aria-label={`${name} 数值`}
              value={entry}
              autoFocus
              onFocus={(event) => event.currentTarget.select()}
              onChange={(event) => setEntry(event.currentTarget.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") closeEntry(true);
                else if (event.key === "Escape") closeEntry(false);
              }}
              onBlur={() => closeEntry(true)}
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
