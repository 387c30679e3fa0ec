import { Activity, Cable, SlidersHorizontal, Volume2, type LucideIcon } from "lucide-react";

export type SectionId = "output" | "eq" | "compressor" | "gain";

export interface SidebarSection {
  id: SectionId;
  label: string;
  detail: string;
  icon: LucideIcon;
}

export const SIDEBAR_SECTIONS: readonly SidebarSection[] = [
  { id: "output", label: "输出路由", detail: "设备 / 启动", icon: Cable },
  { id: "eq", label: "均衡器", detail: "15 / 31 / 可变", icon: SlidersHorizontal },
  { id: "compressor", label: "压缩器", detail: "压缩 / 噪声门", icon: Activity },
  { id: "gain", label: "增益放大器", detail: "总输出音量", icon: Volume2 },
];

// Lamps of the sidebar, reported by the engine panel.
export interface PowerState {
  output: boolean;
  eq: boolean;
  compressor: boolean;
  gain: boolean;
  analyzer: boolean;
}

export const INITIAL_POWER_STATE: PowerState = {
  output: false,
  eq: true,
  compressor: false,
  gain: true,
  analyzer: false,
};
