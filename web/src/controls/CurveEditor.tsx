import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { formatBandLabel } from "./control_math";
import {
  curvePath,
  gainToY,
  HANDLE_RADIUS,
  labelledNodes,
  movedNode,
  nearestNode,
  nodeAt,
  nodePoint,
  PLOT,
  pointerFrequency,
  pointerGain,
  readoutText,
} from "./curve_math";

export interface CurveEditorProps {
  frequencies: readonly number[];
  gains: readonly number[];
  modeLabel: string;
  onMove: (index: number, frequency: number, gain: number) => void;
  onAdd: (frequency: number, gain: number) => void;
  onRemove: (index: number) => void;
}

const GRID_GAINS = [12, 6, 0, -6, -12];

export function CurveEditor({ frequencies, gains, modeLabel, onMove, onAdd, onRemove }: CurveEditorProps) {
  const [active, setActive] = useState<number | null>(null);
  const [hover, setHover] = useState<number | null>(null);
  // The pressed node and the curve as this drag's own moves left it. Nodes of the
  // starting curve lie about 10 px apart, so the node nearest the pointer changes
  // within a few pixels of travel: the drag stays with the node that was pressed,
  // followed through each re-sort. Moves can come faster than the page renders, so
  // the node's place is worked out here rather than read back from the props.
  const drag = useRef<{ index: number; frequencies: readonly number[] } | null>(null);
  const plotRef = useRef<SVGSVGElement>(null);

  const toPlot = (event: { clientX: number; clientY: number }) => {
    const box = plotRef.current!.getBoundingClientRect();
    return {
      x: ((event.clientX - box.left) / box.width) * PLOT.width,
      y: ((event.clientY - box.top) / box.height) * PLOT.height,
    };
  };

  const onPointerDown = (event: ReactPointerEvent<SVGSVGElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const index = nearestNode(toPlot(event).x, frequencies);
    drag.current = index < 0 ? null : { index, frequencies };
    setActive(index);
  };

  const onPointerMove = (event: ReactPointerEvent<SVGSVGElement>) => {
    const { x, y } = toPlot(event);
    const held = drag.current;
    if (!held) {
      setHover(nearestNode(x, frequencies));
      return;
    }
    const frequency = pointerFrequency(x, held.frequencies);
    onMove(held.index, frequency, pointerGain(y));
    drag.current = movedNode(held.frequencies, held.index, frequency);
    setActive(drag.current.index);
  };

  const endDrag = (event: ReactPointerEvent<SVGSVGElement>) => {
    drag.current = null;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId))
      event.currentTarget.releasePointerCapture(event.pointerId);
  };

  const onDoubleClick = (event: React.MouseEvent<SVGSVGElement>) => {
    const { x, y } = toPlot(event);
    const onNode = nodeAt(x, y, frequencies, gains);
    if (onNode >= 0) onRemove(onNode);
    else onAdd(pointerFrequency(x, frequencies), pointerGain(y));
  };

  const shownActive = active !== null && active < frequencies.length ? active : null;
  const shownHover = hover !== null && hover < frequencies.length ? hover : null;
  const readoutNode = shownActive ?? shownHover;
  const nodeX = (i: number) => nodePoint(i, frequencies, gains).x;
  const nodeY = (i: number) => nodePoint(i, frequencies, gains).y;
  const path = frequencies.length > 0 ? curvePath(frequencies, gains) : "";
  const firstX = frequencies.length > 0 ? nodeX(0) : PLOT.left;
  const lastX = frequencies.length > 0 ? nodeX(frequencies.length - 1) : PLOT.right;
  const zeroY = gainToY(0);
  const labels = labelledNodes(frequencies.length);

  return (
    <div className="curve-editor">
      <div className="curve-editor-top">
        <span>拖动节点可同时改变频率和增益；双击空白添加，双击节点删除</span>
        <span className="curve-editor-readout" data-testid="curve-readout">
          {readoutText(readoutNode, frequencies, gains, modeLabel)}
        </span>
      </div>
      <svg
        ref={plotRef}
        className="curve-editor-plot"
        viewBox={`0 0 ${PLOT.width} ${PLOT.height}`}
        preserveAspectRatio="none"
        role="img"
        aria-label="EQ 曲线"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onPointerLeave={() => setHover(null)}
        onDoubleClick={onDoubleClick}
      >
        <defs>
          <linearGradient id="curve-fill" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stopColor="#ffffff" stopOpacity="0.18" />
            <stop offset="1" stopColor="#ffffff" stopOpacity="0" />
          </linearGradient>
        </defs>
        {labels.map((i) => (
          <line
            key={`grid-${i}`}
            x1={nodeX(i)}
            x2={nodeX(i)}
            y1={PLOT.top}
            y2={PLOT.bottom}
            stroke="#ffffff"
            strokeOpacity="0.055"
            strokeWidth="1"
          />
        ))}
        {frequencies.map((_, i) => (
          <line key={`tick-${i}`} x1={nodeX(i)} x2={nodeX(i)} y1={186} y2={192} stroke="#ffffff" strokeOpacity="0.22" />
        ))}
        {GRID_GAINS.map((g) => (
          <g key={`gain-${g}`}>
            <line
              x1={PLOT.left}
              x2={PLOT.right}
              y1={gainToY(g)}
              y2={gainToY(g)}
              stroke="#ffffff"
              strokeOpacity={g === 0 ? 0.18 : 0.045}
            />
            <text x={706} y={gainToY(g) + 3} textAnchor="end" fontSize="8" fill="#ffffff" fillOpacity="0.32">
              {g > 0 ? `+${g}` : String(g)}
            </text>
          </g>
        ))}
        {path && <path d={`${path} L ${lastX} ${zeroY} L ${firstX} ${zeroY} Z`} fill="url(#curve-fill)" />}
        {path && (
          <path
            d={path}
            fill="none"
            stroke="#ffffff"
            strokeOpacity="0.9"
            strokeWidth="2"
            strokeLinejoin="round"
            strokeLinecap="round"
          />
        )}
        {shownActive !== null && (
          <g data-testid="active-node">
            <line
              x1={nodeX(shownActive)}
              x2={nodeX(shownActive)}
              y1={PLOT.top}
              y2={PLOT.bottom}
              stroke="#ffffff"
              strokeOpacity="0.18"
              strokeDasharray="2 4"
            />
            <circle
              cx={nodeX(shownActive)}
              cy={nodeY(shownActive)}
              r={HANDLE_RADIUS}
              fill="#ffffff"
              fillOpacity="0.14"
            />
            <circle
              cx={nodeX(shownActive)}
              cy={nodeY(shownActive)}
              r={6}
              fill="none"
              stroke="#ffffff"
              strokeWidth="2"
            />
            <circle cx={nodeX(shownActive)} cy={nodeY(shownActive)} r={1.8} fill="#ffffff" />
          </g>
        )}
        {shownHover !== null && shownHover !== shownActive && (
          <circle
            cx={nodeX(shownHover)}
            cy={nodeY(shownHover)}
            r={5}
            fill="none"
            stroke="#ffffff"
            strokeOpacity="0.45"
            strokeWidth="1.2"
          />
        )}
        {labels.map((i) => (
          <text
            key={`label-${i}`}
            x={nodeX(i)}
            y={210}
            textAnchor="middle"
            fontSize="8"
            fill="#ffffff"
            fillOpacity="0.35"
          >
            {formatBandLabel(frequencies[i])}
          </text>
        ))}
      </svg>
    </div>
  );
}
