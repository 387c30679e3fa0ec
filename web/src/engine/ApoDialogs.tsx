import { useRef } from "react";
import { useModalFocus } from "../page/modal_focus";
import { shownOutputs } from "./devices";
import { APO_MODES, type ApoMode, type ApoState } from "./use_apo";
import type { EngineControl } from "./use_engine_control";

// Each dialog is mounted only while it is shown, so it holds the focus while mounted.
function useDialogFocus(fallback?: () => HTMLElement | null) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref, true, fallback);
  return ref;
}

function Guide({ apo }: { apo: ApoState }) {
  // The guide mostly opens by itself, with no control of the page behind it.
  const ref = useDialogFocus(() => apo.installButtonRef.current);
  return (
    <div className="apo-layer guide">
      <div
        ref={ref}
        className="apo-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="先安装 Windows APO"
        tabIndex={-1}
      >
        <div className="apo-dialog-caption">首次使用</div>
        <h2 className="apo-dialog-title">先安装 Windows APO</h2>
        <p className="apo-dialog-text">澜岑通过 APO 接入系统音频。安装前请把耳机设为默认播放设备。</p>
        <ol className="apo-steps">
          <li>1. 右键任务栏音量图标，把耳机设为默认播放设备。</li>
          <li>2. 点击下方“开始安装”。</li>
          <li>3. 在 Windows 弹窗中允许管理员权限。</li>
          <li>4. 澜岑会自动尝试可用模式。</li>
        </ol>
        <div className="apo-dialog-buttons">
          <button type="button" className="apo-button outlined" onClick={apo.postponeGuide}>
            稍后
          </button>
          <button type="button" className="apo-button primary" onClick={apo.startFromGuide}>
            开始安装
          </button>
        </div>
      </div>
    </div>
  );
}

function Failure({ apo }: { apo: ApoState }) {
  const ref = useDialogFocus();
  return (
    <div className="apo-layer failure">
      <div
        ref={ref}
        className="apo-dialog failure"
        role="dialog"
        aria-modal="true"
        aria-label="当前设备无法加载 APO"
        tabIndex={-1}
      >
        <div className="apo-dialog-caption failure">APO INSTALL FAILED</div>
        <h2 className="apo-dialog-title">当前设备无法加载 APO</h2>
        <p className="apo-dialog-text">
          已尝试 SFX/MFX、LFX/GFX、SFX/EFX 三种模式，但 Windows 没有加载澜岑 APO。 声音目前不会被处理。
        </p>
        {apo.apoError !== null && <p className="apo-failure-error">{apo.apoError}</p>}
        <ol className="apo-steps">
          <li>1. 确认耳机是 Windows 默认播放设备。</li>
          <li>2. 关闭 Windows 音频增强，或换一个输出设备。</li>
          <li>3. 重启 Windows Audio 服务后重新检测。</li>
          <li>4. 如果仍然失败，打开设备选择器检查 APO 状态。</li>
        </ol>
        <div className="apo-dialog-buttons wrap">
          <button
            type="button"
            className="apo-button outlined"
            onClick={() => {
              apo.setFailureDialogOpen(false);
              void apo.refreshApoStatus();
            }}
          >
            重新检测
          </button>
          <button type="button" className="apo-button outlined" onClick={() => apo.setFailureDialogOpen(false)}>
            关闭
          </button>
          <button type="button" className="apo-button outlined" onClick={apo.openDeviceSelector}>
            打开设备选择器
          </button>
          <button
            type="button"
            className="apo-button primary"
            onClick={() => {
              apo.setFailureDialogOpen(false);
              apo.setInstallDialogOpen(true);
            }}
          >
            更换设备
          </button>
        </div>
      </div>
    </div>
  );
}

function InstallDialog({ apo, control }: { apo: ApoState; control: EngineControl }) {
  const close = () => apo.setInstallDialogOpen(false);
  const ref = useDialogFocus();
  return (
    <div className="apo-layer install">
      <div
        ref={ref}
        className="apo-dialog install"
        role="dialog"
        aria-modal="true"
        aria-label="Windows APO 安装"
        tabIndex={-1}
      >
        <div className="apo-install-head">
          <div>
            <h2 className="apo-install-title">Windows APO 安装</h2>
            <p className="apo-install-subtitle">选择播放设备和 APO 模式</p>
          </div>
          <button type="button" className="apo-close" aria-label="关闭" onClick={close}>
            ×
          </button>
        </div>
        <div className="apo-devices" role="listbox" aria-label="播放设备">
          {shownOutputs(control.deviceList).map((name) => {
            const current = name === control.selectedRender;
            return (
              <button
                key={name}
                type="button"
                role="option"
                aria-selected={current}
                className={current ? "apo-device current" : "apo-device"}
                onClick={() => control.setSelectedRender(name)}
              >
                <span className="apo-device-dot" />
                <span className="apo-device-name">{name}</span>
                {current && <span className="apo-device-tag">当前</span>}
              </button>
            );
          })}
        </div>
        <label className="apo-mode">
          <span>故障排除模式</span>
          <select value={apo.apoMode} onChange={(event) => apo.setApoMode(event.target.value as ApoMode)}>
            {APO_MODES.map(([value, text]) => (
              <option key={value} value={value}>
                {text}
              </option>
            ))}
          </select>
        </label>
        <div className="apo-tiles">
          <div className="apo-tile">
            预混合 APO{" "}
            <span className={apo.apoPre ? "apo-state installed" : "apo-state"}>{apo.apoPre ? "已安装" : "未安装"}</span>
          </div>
          <div className="apo-tile">
            后混合 APO{" "}
            <span className={apo.apoPost ? "apo-state installed" : "apo-state"}>
              {apo.apoPost ? "已安装" : "未安装"}
            </span>
          </div>
        </div>
        <p className="apo-install-note">自动模式会依次尝试 SFX/MFX、LFX/GFX、SFX/EFX，直到 APO 真正加载。</p>
        <div className="apo-dialog-buttons">
          <button type="button" className="apo-button outlined" onClick={close}>
            取消
          </button>
          <button
            type="button"
            className={apo.apoInstalled ? "apo-button danger" : "apo-button primary"}
            disabled={apo.apoBusy}
            onClick={() => void apo.toggleApoInstall()}
          >
            {apo.apoBusy ? "处理中…" : apo.apoInstalled ? "卸载 APO" : "安装到该设备"}
          </button>
          {apo.apoInstalled && (
            <button type="button" className="apo-button success" onClick={close}>
              确定
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export function ApoDialogs({ apo, control }: { apo: ApoState; control: EngineControl }) {
  return (
    <>
      {apo.guideOpen && <Guide apo={apo} />}
      {apo.installDialogOpen && <InstallDialog apo={apo} control={control} />}
      {apo.failureDialogOpen && <Failure apo={apo} />}
    </>
  );
}
