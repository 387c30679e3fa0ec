import { Play, RefreshCw, Shield, Square } from "lucide-react";
import { shownOutputs, statusLine } from "./devices";
import type { ApoState } from "./use_apo";
import type { EngineControl } from "./use_engine_control";

interface OutputSectionProps {
  control: EngineControl;
  apo: ApoState;
  onRestoreDefaults: () => void;
}

function EngineButton({ control, apo }: { control: EngineControl; apo: ApoState }) {
  const running = control.engineStatus.running;
  const disabled =
    control.engineBusy || apo.apoInstalled || control.selectedCapture === "" || control.selectedRender === "";
  const icon = apo.apoInstalled ? (
    <Shield size={13} aria-hidden="true" />
  ) : control.engineBusy ? (
    <RefreshCw size={13} className="spin" aria-hidden="true" />
  ) : running ? (
    <Square size={13} fill="currentColor" aria-hidden="true" />
  ) : (
    <Play size={13} fill="currentColor" aria-hidden="true" />
  );
  return (
    // The engine is started by the APO path; this control stays in the row, undisplayed.
    <button
      type="button"
      hidden
      className={running ? "engine-button running" : "engine-button"}
      disabled={disabled}
      onClick={() => void (running ? control.stopEngine() : control.startEngine())}
    >
      {icon}
      {apo.apoInstalled ? "APO 已启用" : running ? "停止引擎" : "启动引擎"}
    </button>
  );
}

function ApoCard({ apo }: { apo: ApoState }) {
  return (
    <div className="apo-card">
      <div className="apo-card-head">
        <Shield size={13} className="apo-shield" aria-hidden="true" />
        <span className="apo-card-title">Windows APO</span>
        <span className={apo.apoInstalled ? "apo-state installed" : "apo-state"}>
          {apo.apoInstalled ? "已安装" : "未安装"}
        </span>
      </div>
      <p className="apo-card-text">安装到当前 Windows 默认播放设备。安装前请先在系统声音设置里把耳机设为默认设备。</p>
      <div className="apo-card-buttons">
        <button
          ref={apo.installButtonRef}
          type="button"
          className={apo.apoInstalled ? "apo-button quiet" : "apo-button primary"}
          disabled={apo.apoBusy}
          onClick={() => (apo.apoInstalled ? void apo.toggleApoInstall() : apo.setInstallDialogOpen(true))}
        >
          {apo.apoBusy ? "处理中…" : apo.apoInstalled ? "卸载 APO" : "安装 APO"}
        </button>
        <button
          type="button"
          className="apo-button quiet"
          disabled={apo.apoBusy}
          onClick={() => void apo.refreshApoStatus()}
        >
          刷新状态
        </button>
        <button type="button" className="apo-button quiet" onClick={() => apo.setInstallDialogOpen(true)}>
          设备选择 / 故障排除
        </button>
      </div>
      {apo.apoError !== null && <p className="apo-error">{apo.apoError}</p>}
      {apo.apoInstalled && <p className="apo-connected">APO 已接入 EQ、压缩器、噪声门和输出增益。</p>}
    </div>
  );
}

export function OutputSection({ control, apo, onRestoreDefaults }: OutputSectionProps) {
  const running = control.engineStatus.running;
  return (
    <div className="output-section">
      <div className="output-top">
        <label className="output-device">
          <span className="section-caption">输出设备</span>
          <select
            className="output-select"
            value={control.selectedRender}
            onChange={(event) => control.setSelectedRender(event.target.value)}
          >
            {shownOutputs(control.deviceList).map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </label>
        <div className="output-row">
          <EngineButton control={control} apo={apo} />
          <button
            type="button"
            className="refresh-devices"
            disabled={control.engineBusy}
            onClick={() => void control.refreshDevices()}
          >
            <RefreshCw size={13} aria-hidden="true" />
            刷新设备
          </button>
          <span className={running ? "status-line running" : "status-line"} data-testid="status-line">
            <span className="status-dot" />
            {statusLine(control.engineStatus)}
          </span>
        </div>
      </div>
      <p className="output-note">系统声音直接经过 Windows 音频端点。请只把物理耳机设为默认播放设备。</p>
      <ApoCard apo={apo} />
      <button type="button" className="restore-defaults" onClick={onRestoreDefaults}>
        恢复默认处理参数
      </button>
    </div>
  );
}
