import { motion } from "framer-motion";
import { Settings } from "lucide-react";
import type { AuthUser } from "../account/auth_types";
import { BrandMark } from "./BrandMark";
import { type PowerState, type SectionId, SIDEBAR_SECTIONS } from "./sections";

export interface SidebarProps {
  activeSection: SectionId;
  onSectionChange: (id: SectionId) => void;
  powerState: PowerState;
  onOpenSettings: () => void;
  user: AuthUser;
  onOpenAuth: () => void;
}

function Lamp({ lit, label }: { lit: boolean; label?: string }) {
  return <span className={lit ? "lamp lit" : "lamp"} role={label ? "img" : undefined} aria-label={label} />;
}

export function Sidebar({
  activeSection,
  onSectionChange,
  powerState,
  onOpenSettings,
  user,
  onOpenAuth,
}: SidebarProps) {
  return (
    <aside className="glass-sidebar sidebar">
      <div className="sidebar-brand">
        <BrandMark />
        <div className="sidebar-brand-text">
          <div className="sidebar-name">澜岑</div>
          <div className="sidebar-latin">ZORVELIN</div>
        </div>
        <button
          type="button"
          className="sidebar-account"
          title={user.email}
          aria-label={`账户 ${user.email}`}
          onClick={onOpenAuth}
        >
          {user.email.charAt(0).toUpperCase()}
        </button>
      </div>
      <nav className="sidebar-nav" aria-label="音频处理">
        {SIDEBAR_SECTIONS.map((section) => {
          const active = section.id === activeSection;
          const Icon = section.icon;
          return (
            <button
              key={section.id}
              type="button"
              className={active ? "sidebar-entry active" : "sidebar-entry"}
              aria-current={active ? "page" : undefined}
              onClick={() => onSectionChange(section.id)}
            >
              {active && (
                <motion.span
                  layoutId="sidebar-highlight"
                  className="sidebar-highlight"
                  transition={{ type: "spring", stiffness: 540, damping: 42 }}
                />
              )}
              <Icon className="sidebar-entry-icon" size={15} strokeWidth={1.6} aria-hidden="true" />
              <span className="sidebar-entry-text">
                <span className="sidebar-entry-label">{section.label}</span>
                <span className="sidebar-entry-detail">{section.detail}</span>
              </span>
              <Lamp
                lit={powerState[section.id]}
                label={`${section.label}${powerState[section.id] ? "已开启" : "已关闭"}`}
              />
            </button>
          );
        })}
      </nav>
      <div className="sidebar-foot">
        <button type="button" className="sidebar-settings" onClick={onOpenSettings}>
          <Settings size={14} aria-hidden="true" />
          设置
        </button>
        <div className="sidebar-engine">
          <Lamp lit={powerState.output} />
          <span>音频引擎</span>
        </div>
        <div className="sidebar-engine-notes">
          <div>Windows APO</div>
          <div>麦克风不参与处理</div>
        </div>
      </div>
    </aside>
  );
}
