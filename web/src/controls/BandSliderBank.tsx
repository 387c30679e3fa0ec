import { type KeyboardEvent, type PointerEvent, useState } from "react";
import { clamp, GAIN_LIMIT_DB } from "../eq/resample";
import { formatBandLabel } from "./band_label";
import { roundHalfDb, signedOneDecimal } from "./curve_geometry";

export interface BandSliderBankProps {
  frequencies: readonly number[];
  gains: readonly number[];
  onGainChange: (index: number, gain: number) => void;
}

export const TRACK_HEIGHT = 210;
const KEY_STEP_DB = 0.5;

const holdGain = (gain: number) => clamp(gain, -GAIN_LIMIT_DB, GAIN_LIMIT_DB);

export function gainAtTrack(pointerY: number, trackTop: number, trackHeight: number): number {
  const c = clamp((pointerY - trackTop) / trackHeight, 0, 1);
  return roundHalfDb(GAIN_LIMIT_DB - c * 2 * GAIN_LIMIT_DB);
}

export function BandSliderBank({ frequencies, gains, onGainChange }: BandSliderBankProps) {
  const [active, setActive] = useState<number | null>(null);
  const [captured, setCaptured] = useState<number | null>(null);

  const setFromPointer = (index: number, event: PointerEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    onGainChange(index, gainAtTrack(event.clientY, box.top, box.height || TRACK_HEIGHT));
  };

  return (
    <div className="band-bank">
      <div className="band-scale" aria-hidden>
        <span>+12</span>
        <span>0</span>
        <span>-12</span>
      </div>
      {frequencies.map((frequency, index) => {
        const gain = holdGain(gains[index] ?? 0);
        const label = formatBandLabel(frequency);
        const isActive = active === index;
        const thumbTop = ((GAIN_LIMIT_DB - gain) / (2 * GAIN_LIMIT_DB)) * TRACK_HEIGHT;
        const barTop = Math.min(thumbTop, TRACK_HEIGHT / 2);
        const barHeight = Math.abs(thumbTop - TRACK_HEIGHT / 2);
        const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
          if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
          event.preventDefault();
          onGainChange(index, holdGain(gain + (event.key === "ArrowUp" ? KEY_STEP_DB : -KEY_STEP_DB)));
        };
        return (
          <div className="band-column" key={index}>
            <div
              className="band-track"
              role="slider"
              tabIndex={0}
              aria-label={`${label} Hz`}
              aria-valuemin={-GAIN_LIMIT_DB}
              aria-valuemax={GAIN_LIMIT_DB}
              aria-valuenow={gain}
              onPointerDown={(event) => {
                event.currentTarget.setPointerCapture?.(event.pointerId);
                setCaptured(index);
                setActive(index);
                setFromPointer(index, event);
              }}
              onPointerMove={(event) => {
                if (captured === index) setFromPointer(index, event);
              }}
              onPointerUp={(event) => {
                if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
                setCaptured(null);
              }}
              onPointerCancel={() => setCaptured(null)}
              onKeyDown={onKeyDown}
            >
              <span className="band-centre" />
              <span className={gain >= 0 ? "band-bar up" : "band-bar down"} style={{ top: barTop, height: barHeight }} />
              <span className={isActive ? "band-thumb active" : "band-thumb"} style={{ top: thumbTop }} />
            </div>
            <div className="band-label">{label}</div>
            <div className="band-gain">{isActive ? signedOneDecimal(gain) : ""}</div>
          </div>
        );
      })}
    </div>
  );
}
