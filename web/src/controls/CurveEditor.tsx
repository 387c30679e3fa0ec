import { type MouseEvent, type PointerEvent, useId, useState } from "react";
import { formatBandLabel } from "./band_label";
import {
  axisOf,
  formatReadout,
  frequencyToX,
  gainToY,
  interpolatedGain,
  labelledNodes,
  nearestNode,
  PLOT_BOTTOM,
  PLOT_LEFT,
  PLOT_RIGHT,
  PLOT_TOP,
  roundFrequency,
  roundHalfDb,
  VIEW_HEIGHT,
  VIEW_WIDTH,
  xToFrequency,
  yToGain,
} from "./curve_geometry";

export interface CurveEditorProps {
  frequencies: readonly number[];
  gains: readonly number[];
  modeLabel: string;
  onMove: (index: number, frequency: number, gain: number) => void;
  onAdd: (frequency: number, gain: number) => void;
  onRemove: (index: number) => void;
}

const CURVE_SAMPLES = 200;
const REMOVE_DISTANCE = 10;
const GRID_GAINS = [12, 6, 0, -6, -12];

function viewPoint(event: PointerEvent<SVGSVGElement> | MouseEvent<SVGSVGElement>): { x: number; y: number } {
  const box = event.currentTarget.getBoundingClientRect();
  return {
    x: ((event.clientX - box.left) / (box.width || VIEW_WIDTH)) * VIEW_WIDTH,
    y: ((event.clientY - box.top) / (box.height || VIEW_HEIGHT)) * VIEW_HEIGHT,
  };
}

export function CurveEditor({ frequencies, gains, modeLabel, onMove, onAdd, onRemove }: CurveEditorProps) {
  const [activeNode, setActiveNode] = useState<number | null>(null);
  const [hoverNode, setHoverNode] = useState<number | null>(null);
  const [dragging, setDragging] = useState(false);
  // SVG references want a plain name.
  const gradientId = `curve-fill-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;

  const axis = axisOf(frequencies);
  const gainAt = (i: number) => gains[i] ?? 0;
  const xs = frequencies.map((f) => frequencyToX(f, axis));
  const names = (node: number | null): node is number => node !== null && node < frequencies.length;

  const shownNode = names(activeNode) ? activeNode : names(hoverNode) ? hoverNode : null;
  const readout = shownNode !== null ? formatReadout(frequencies[shownNode], gainAt(shownNode)) : `${modeLabel} · ±12 dB`;

  const onPointerDown = (event: PointerEvent<SVGSVGElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setDragging(true);
    const node = nearestNode(xs, viewPoint(event).x);
    if (node >= 0) setActiveNode(node);
  };
  const onPointerMove = (event: PointerEvent<SVGSVGElement>) => {
    const { x, y } = viewPoint(event);
    const node = nearestNode(xs, x);
    if (!dragging) {
      setHoverNode(node >= 0 ? node : null);
      return;
    }
    if (node < 0) return;
    setActiveNode(node);
    onMove(node, roundFrequency(xToFrequency(x, axis)), roundHalfDb(yToGain(y)));
  };
  const endDrag = (event: PointerEvent<SVGSVGElement>) => {
    setDragging(false);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };
  const onDoubleClick = (event: MouseEvent<SVGSVGElement>) => {
    const { x, y } = viewPoint(event);
    const near = xs.findIndex((nodeX) => Math.abs(nodeX - x) < REMOVE_DISTANCE);
    if (near >= 0) onRemove(near);
    else onAdd(roundFrequency(xToFrequency(x, axis)), roundHalfDb(yToGain(y)));
  };

  const curvePoints = Array.from({ length: CURVE_SAMPLES + 1 }, (_, n) => {
    const f = axis.lo * (axis.hi / axis.lo) ** (n / CURVE_SAMPLES);
    const g = Math.min(12, Math.max(-12, interpolatedGain(frequencies, gains, f)));
    return [frequencyToX(f, axis), gainToY(g)] as const;
  });
  const curvePath = curvePoints.map(([x, y], n) => `${n === 0 ? "M" : "L"} ${x.toFixed(2)} ${y.toFixed(2)}`).join(" ");
  const zeroY = gainToY(0);
  const firstX = curvePoints[0][0];
  const lastX = curvePoints[curvePoints.length - 1][0];
  const areaPath = `${curvePath} L ${lastX.toFixed(2)} ${zeroY} L ${firstX.toFixed(2)} ${zeroY} Z`;
  const labelled = labelledNodes(frequencies.length);
  const hoverShown = names(hoverNode) && hoverNode !== activeNode ? hoverNode : null;

  return (
    <div className="curve-editor">
      <div className="curve-header">
        <span>拖动节点可同时改变频率和增益；双击空白添加，双击节点删除</span>
        <span className="curve-readout" data-testid="curve-readout">
          {readout}
        </span>
      </div>
      <svg
        className="curve-plot"
        viewBox={`0 0 ${VIEW_WIDTH} ${VIEW_HEIGHT}`}
        preserveAspectRatio="none"
        role="img"
        aria-label="EQ 曲线"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onPointerLeave={() => setHoverNode(null)}
        onDoubleClick={onDoubleClick}
      >
        <defs>
          <linearGradient id={gradientId} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" stopColor="#ffffff" stopOpacity={0.18} />
            <stop offset="100%" stopColor="#ffffff" stopOpacity={0} />
          </linearGradient>
        </defs>
        {labelled.map((i) => (
          <line key={`grid-${i}`} x1={xs[i]} x2={xs[i]} y1={PLOT_TOP} y2={PLOT_BOTTOM} stroke="#ffffff0e" strokeWidth={1} />
        ))}
        {xs.map((x, i) => (
          <line key={`tick-${i}`} className="curve-tick" x1={x} x2={x} y1={186} y2={192} stroke="#ffffff38" />
        ))}
        {GRID_GAINS.map((g) => (
          <g key={`gain-${g}`}>
            <line x1={PLOT_LEFT} x2={PLOT_RIGHT} y1={gainToY(g)} y2={gainToY(g)} stroke={g === 0 ? "#ffffff2e" : "#ffffff0b"} />
            <text x={706} y={gainToY(g) + 3} textAnchor="end" fontSize={8} fill="#ffffff52">
              {g > 0 ? `+${g}` : String(g)}
            </text>
          </g>
        ))}
        <path d={areaPath} fill={`url(#${gradientId})`} />
        <path d={curvePath} fill="none" stroke="#ffffffe6" strokeWidth={2} strokeLinejoin="round" strokeLinecap="round" />
        {names(activeNode) && (
          <g className="curve-active" data-testid="curve-active">
            <line
              x1={xs[activeNode]}
              x2={xs[activeNode]}
              y1={PLOT_TOP}
              y2={PLOT_BOTTOM}
              stroke="#ffffff2e"
              strokeDasharray="2 4"
            />
            <circle cx={xs[activeNode]} cy={gainToY(gainAt(activeNode))} r={11} fill="#ffffff24" />
            <circle cx={xs[activeNode]} cy={gainToY(gainAt(activeNode))} r={6} fill="none" stroke="#ffffff" strokeWidth={2} />
            <circle cx={xs[activeNode]} cy={gainToY(gainAt(activeNode))} r={1.8} fill="#ffffff" />
          </g>
        )}
        {hoverShown !== null && (
          <circle cx={xs[hoverShown]} cy={gainToY(gainAt(hoverShown))} r={5} fill="none" stroke="#ffffff73" strokeWidth={1.2} />
        )}
        {labelled.map((i) => (
          <text key={`label-${i}`} className="curve-label" x={xs[i]} y={210} textAnchor="middle" fontSize={8} fill="#ffffff59">
            {formatBandLabel(frequencies[i])}
          </text>
        ))}
      </svg>
    </div>
  );
}
