import { useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { clamp, formatBandLabel, roundHalfUp, signedDb } from "./control_math";

export interface BandSliderBankProps {
  frequencies: readonly number[];
  gains: readonly number[];
  onGainChange: (index: number, gain: number) => void;
}

export const TRACK_HEIGHT = 210;

export const shownGain = (gain: number | undefined) => clamp(gain ?? 0, -12, 12);

export function gainAtTrack(offsetY: number, height = TRACK_HEIGHT): number {
  const c = clamp(offsetY / height, 0, 1);
  return Math.floor((12 - c * 24) * 2 + 0.5) / 2;
}

export function BandSliderBank({ frequencies, gains, onGainChange }: BandSliderBankProps) {
  const [activeBand, setActiveBand] = useState<number | null>(null);
  const captured = useRef<number | null>(null);

  const setFromPointer = (index: number, event: ReactPointerEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    onGainChange(index, gainAtTrack(event.clientY - box.top, box.height || TRACK_HEIGHT));
  };

  const onKeyDown = (index: number, event: KeyboardEvent<HTMLDivElement>) => {
    const delta = event.key === "ArrowUp" ? 0.5 : event.key === "ArrowDown" ? -0.5 : 0;
    if (delta === 0) return;
    event.preventDefault();
    // Held to 0.01 dB, so repeated steps leave no binary residue in the stored curve.
    onGainChange(index, roundHalfUp(clamp(shownGain(gains[index]) + delta, -12, 12), 2));
  };

  return (
    <div className="band-bank">
      <div className="band-scale" aria-hidden="true">
        <span>+12</span>
        <span>0</span>
        <span>-12</span>
      </div>
      {frequencies.map((frequency, index) => {
        const g = shownGain(gains[index]);
        const thumbTop = ((12 - g) / 24) * TRACK_HEIGHT;
        const label = formatBandLabel(frequency);
        const active = index === activeBand;
        return (
          <div key={index} className="band-column">
            <div
              className="band-track"
              role="slider"
              tabIndex={0}
              aria-label={`${label} Hz`}
              aria-valuemin={-12}
              aria-valuemax={12}
              aria-valuenow={g}
              onPointerDown={(event) => {
                event.currentTarget.setPointerCapture?.(event.pointerId);
                captured.current = index;
                setActiveBand(index);
                setFromPointer(index, event);
              }}
              onPointerMove={(event) => {
                if (captured.current === index) setFromPointer(index, event);
              }}
              onPointerUp={(event) => {
                captured.current = null;
                if (event.currentTarget.hasPointerCapture?.(event.pointerId))
                  event.currentTarget.releasePointerCapture(event.pointerId);
              }}
              onPointerCancel={() => {
                captured.current = null;
              }}
              onKeyDown={(event) => onKeyDown(index, event)}
            >
              <span className="band-centre" />
              <span
                className={g >= 0 ? "band-bar up" : "band-bar down"}
                style={{ top: Math.min(thumbTop, TRACK_HEIGHT / 2), height: Math.abs(thumbTop - TRACK_HEIGHT / 2) }}
              />
              <span className={active ? "band-thumb active" : "band-thumb"} style={{ top: thumbTop }} />
            </div>
            <div className="band-label">{label}</div>
            <div className="band-value">{active ? signedDb(g) : ""}</div>
          </div>
        );
      })}
    </div>
  );
}
