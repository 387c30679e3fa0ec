import { Check, Moon, Power, RefreshCw, Sun, X } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { useModalFocus } from "../page/modal_focus";
import type { ThemeMode } from "../page/theme";
import { getVersion, isInShell } from "../shell/bridge";
import { invokeCommand } from "../shell/commands";
import { readErrorText } from "../shell/command_errors";
import type { UpdateInfo } from "../update/required_update";
import {
  backTarget,
  CONTACT_MAX,
  checkFailedInfo,
  FEEDBACK_MAX,
  feedbackFailureNotice,
  feedbackRefusal,
  INITIAL_VERSION_TEXT,
  offersDownload,
  pageTitle,
  type SettingsPage,
} from "./settings_rules";
import { ToggleSwitch } from "./ToggleSwitch";

export interface SettingsDialogProps {
  open: boolean;
  theme: ThemeMode;
  onThemeChange: (theme: ThemeMode) => void;
  onClose: () => void;
}

const DISCLAIMER = [
  "澜岑是本地音频处理工具，按“现状”提供，不承诺适用于所有声卡、驱动或游戏。使用本软件即表示你理解并自行承担音频处理、系统设置和听力方面的风险。",
  "Windows APO 会修改系统音频处理链，可能导致无声、爆音、延迟、设备异常或其他软件冲突。安装前请确认默认播放设备，并保留卸载和恢复系统音频设置的能力。",
  "澜岑与 Microsoft、Equalizer APO、VB-Audio、FabFilter 及其他第三方厂商没有隶属或背书关系。第三方插件、驱动和商标归各自权利人所有，使用前请自行确认授权和许可。",
  "请勿长时间使用过高音量。因使用本软件造成的设备损坏、听力损伤、数据丢失或业务中断，开发者不承担由此产生的责任。",
  "澜岑不上传音频内容，音频处理和参数配置均在本地完成。本项目包含的开源组件遵循其各自的许可证。",
];

function Section({ caption, children }: { caption: string; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h3 className="settings-caption">{caption}</h3>
      {children}
    </section>
  );
}

function RowButton({
  title,
  detail,
  onClick,
  faint,
}: {
  title: string;
  detail: string;
  onClick: () => void;
  faint?: boolean;
}) {
  return (
    <button
      type="button"
      className={faint ? "settings-card settings-row faint" : "settings-card settings-row"}
      onClick={onClick}
    >
      <span>
        <span className="settings-card-title">{title}</span>
        <span className="settings-card-detail">{detail}</span>
      </span>
      <span className="settings-row-arrow" aria-hidden="true">
        ›
      </span>
    </button>
  );
}

function BackButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="settings-back" onClick={onClick}>
      {label}
    </button>
  );
}

export function SettingsDialog({ open, theme, onThemeChange, onClose }: SettingsDialogProps) {
  const [versionText, setVersionText] = useState(INITIAL_VERSION_TEXT);
  const [autostart, setAutostart] = useState(false);
  const [autostartBusy, setAutostartBusy] = useState(false);
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [checking, setChecking] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [page, setPage] = useState<SettingsPage>("general");
  const [feedback, setFeedback] = useState("");
  const [contact, setContact] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const versionRef = useRef(versionText);
  versionRef.current = versionText;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const panelRef = useRef<HTMLDivElement>(null);
  useModalFocus(panelRef, open);

  useEffect(() => {
    if (!open) return;
    setPage("general");
    if (isInShell()) {
      getVersion().then(
        (version) => setVersionText(String(version)),
        () => {},
      );
      invokeCommand("get_autostart").then(
        (enabled) => setAutostart(enabled === true),
        () => {},
      );
    }
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  if (!open) return null;

  const checkForUpdates = async () => {
    setChecking(true);
    try {
      const info = await invokeCommand("check_for_updates");
      setUpdateInfo(info);
      setVersionText(info.currentVersion);
    } catch {
      setUpdateInfo(checkFailedInfo(versionRef.current));
    } finally {
      setChecking(false);
    }
  };

  const downloadUpdate = async (url: string) => {
    setDownloading(true);
    try {
      await invokeCommand("download_update", { url });
      setUpdateInfo((info) => info && { ...info, message: "安装程序已启动，请完成安装。" });
    } catch (error) {
      const text = readErrorText(error, "下载更新失败。");
      setUpdateInfo((info) => info && { ...info, message: text });
    } finally {
      setDownloading(false);
    }
  };

  const changeAutostart = async (wanted: boolean) => {
    setAutostartBusy(true);
    try {
      await invokeCommand("set_autostart", { enabled: wanted });
      setAutostart(wanted);
    } catch {
      // The switch stays where it was.
    } finally {
      setAutostartBusy(false);
    }
  };

  const submitFeedback = async () => {
    const refusal = feedbackRefusal(feedback);
    if (refusal) {
      setNotice(refusal);
      return;
    }
    setSubmitting(true);
    setNotice(null);
    try {
      await invokeCommand("submit_feedback", {
        message: feedback.trim(),
        contact: contact.trim(),
        category: "general",
      });
      setNotice("反馈已提交，谢谢。");
      setFeedback("");
      setContact("");
    } catch (error) {
      setNotice(feedbackFailureNotice(error));
    } finally {
      setSubmitting(false);
    }
  };

  const general = (
    <>
      <Section caption="软件更新">
        <div className="settings-card settings-update">
          <div>
            <div className="settings-card-title">当前版本</div>
            <div className="settings-card-detail tabular">{versionText}</div>
          </div>
          <button type="button" className="settings-check" disabled={checking} onClick={() => void checkForUpdates()}>
            <RefreshCw size={12} className={checking ? "spin" : undefined} aria-hidden="true" />
            检查更新
          </button>
        </div>
        {updateInfo && (
          <p className={updateInfo.available ? "settings-update-message available" : "settings-update-message"}>
            {updateInfo.message}
          </p>
        )}
        {offersDownload(updateInfo) && (
          <button
            type="button"
            className="settings-download"
            disabled={downloading}
            onClick={() => void downloadUpdate(updateInfo.url)}
          >
            {downloading ? "下载中…" : "下载并安装更新"}
          </button>
        )}
      </Section>
      <Section caption="主题模式">
        <div className="settings-themes">
          {(
            [
              ["dark", "黑夜模式", <Moon key="i" size={14} aria-hidden="true" />],
              ["light", "白天模式", <Sun key="i" size={14} aria-hidden="true" />],
            ] as const
          ).map(([mode, label, icon]) => (
            <button
              key={mode}
              type="button"
              className={theme === mode ? "settings-theme current" : "settings-theme"}
              aria-pressed={theme === mode}
              onClick={() => onThemeChange(mode)}
            >
              {icon}
              {label}
              {theme === mode && <Check size={12} aria-hidden="true" />}
            </button>
          ))}
        </div>
      </Section>
      <Section caption="开机启动">
        <div className="settings-card settings-autostart">
          <Power size={14} className="settings-power" aria-hidden="true" />
          <div className="settings-autostart-text">
            <div className="settings-card-title">开机自启动</div>
            <div className="settings-card-detail">登录 Windows 后自动启动澜岑</div>
          </div>
          <ToggleSwitch
            enabled={autostart}
            disabled={autostartBusy}
            label="开机自启动"
            onChange={(next) => void changeAutostart(next)}
          />
        </div>
      </Section>
      <Section caption="关于">
        <RowButton title="关于澜岑" detail="版本信息、许可证与免责声明" onClick={() => setPage("about")} />
      </Section>
      <Section caption="反馈">
        <RowButton title="提交反馈" detail="问题、建议或使用体验" onClick={() => setPage("feedback")} />
      </Section>
    </>
  );

  const about = (
    <>
      <div className="settings-card settings-about">
        <div className="settings-about-name">澜岑 Zorvelin</div>
        <p className="settings-about-text">本地 Windows 音频处理工具，提供均衡器、压缩器、噪声门和输出增益。</p>
        <div className="settings-about-version tabular">{`版本 ${versionText}`}</div>
      </div>
      <RowButton faint title="免责声明" detail="使用风险、第三方组件与责任限制" onClick={() => setPage("disclaimer")} />
      <BackButton label="返回设置" onClick={() => setPage("general")} />
    </>
  );

  const feedbackPage = (
    <>
      <div className="settings-card settings-feedback">
        <label className="settings-card-title" htmlFor="feedback-text">
          反馈内容
        </label>
        <textarea
          id="feedback-text"
          className="settings-textarea"
          rows={6}
          maxLength={FEEDBACK_MAX}
          placeholder="请描述遇到的问题、复现步骤或建议。"
          value={feedback}
          onChange={(event) => setFeedback(event.target.value)}
        />
        <label className="settings-contact-label" htmlFor="feedback-contact">
          联系方式（可选）
        </label>
        <input
          id="feedback-contact"
          className="settings-contact"
          maxLength={CONTACT_MAX}
          placeholder="邮箱 / QQ / 其他"
          value={contact}
          onChange={(event) => setContact(event.target.value)}
        />
        {notice !== null && <p className="settings-notice">{notice}</p>}
        <div className="settings-feedback-buttons">
          <button type="button" className="settings-submit" disabled={submitting} onClick={() => void submitFeedback()}>
            {submitting ? "提交中…" : "提交反馈"}
          </button>
          <button type="button" className="settings-return" onClick={() => setPage("general")}>
            返回设置
          </button>
        </div>
      </div>
    </>
  );

  const disclaimer = (
    <>
      <div className="settings-card settings-disclaimer">
        {DISCLAIMER.map((paragraph) => (
          <p key={paragraph}>{paragraph}</p>
        ))}
      </div>
      <BackButton label="返回关于" onClick={() => setPage("about")} />
    </>
  );

  return (
    <div
      className="settings-overlay"
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        // The press would take the focus from the opener it has just been given back to.
        event.preventDefault();
        onClose();
      }}
    >
      <div
        ref={panelRef}
        className="glass-panel settings-panel"
        role="dialog"
        aria-modal="true"
        aria-label={pageTitle(page)}
        tabIndex={-1}
      >
        {/* A plain block, not a header: inside a dialog a header would stand as a
            second banner beside the title bar's. */}
        <div className="settings-header">
          <div>
            <div className="settings-brand">澜岑</div>
            <div className="settings-title-row">
              {page !== "general" && (
                <button
                  type="button"
                  className="settings-back-arrow"
                  aria-label="返回"
                  onClick={() => setPage(backTarget(page))}
                >
                  ←
                </button>
              )}
              <h2 className="settings-title">{pageTitle(page)}</h2>
            </div>
          </div>
          <button type="button" className="round-close" aria-label="关闭设置" onClick={onClose}>
            <X size={16} strokeWidth={1.7} />
          </button>
        </div>
        <div className="settings-body">
          {page === "general" ? general : page === "about" ? about : page === "feedback" ? feedbackPage : disclaimer}
        </div>
      </div>
    </div>
  );
}
