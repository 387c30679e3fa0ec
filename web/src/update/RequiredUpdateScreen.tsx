import { useEffect, useState } from "react";
import { listen, type Unlisten } from "../shell/bridge";
import { invokeCommand } from "../shell/commands";
import { readErrorText } from "../shell/command_errors";
import {
  NO_PROGRESS,
  progressBarWidth,
  progressShareText,
  progressSizeText,
  readProgress,
  type UpdateDownloadProgress,
} from "./progress_texts";
import { type RequiredUpdate, SITE_HOME_URL } from "./required_update";

export function RequiredUpdateScreen({ update }: { update: RequiredUpdate }) {
  const [downloading, setDownloading] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [progress, setProgress] = useState<UpdateDownloadProgress>(NO_PROGRESS);

  useEffect(() => {
    let removed = false;
    let unlisten: Unlisten | null = null;
    listen("update-download-progress", (event) => setProgress(readProgress(event.payload))).then(
      (stop) => {
        if (removed) void stop().catch(() => {});
        else unlisten = stop;
      },
      () => {},
    );
    return () => {
      removed = true;
      if (unlisten) void unlisten().catch(() => {});
    };
  }, []);

  const download = async () => {
    setDownloading(true);
    setNotice(null);
    setProgress(NO_PROGRESS);
    try {
      await invokeCommand("download_update", { url: update.url });
      setNotice("安装程序已启动，请完成安装后重新打开澜岑。");
    } catch (error) {
      setNotice(readErrorText(error, "下载更新失败。"));
    } finally {
      setDownloading(false);
    }
  };

  const openSite = () => {
    invokeCommand("open_update_page", { url: SITE_HOME_URL }).catch(() => {});
  };

  return (
    <div className="update-overlay">
      <div className="update-card" role="dialog" aria-modal="true" aria-label="需要更新澜岑">
        <div className="update-arrow" aria-hidden="true">
          ↑
        </div>
        <div className="update-caption">REQUIRED UPDATE</div>
        <h1 className="update-heading">需要更新澜岑</h1>
        <p className="update-versions">
          {`当前版本 ${update.currentVersion}，最新版本 ${update.latestVersion}。 请更新后继续使用。`}
        </p>
        <p className="update-message">{update.message}</p>
        {downloading && (
          <div className="update-progress">
            <div className="update-bar">
              <div className="update-bar-fill" style={{ width: progressBarWidth(progress) }} />
            </div>
            <div className="update-progress-row">
              <span>{progressSizeText(progress)}</span>
              <span>{progressShareText(progress)}</span>
            </div>
          </div>
        )}
        {notice !== null && <p className="update-notice">{notice}</p>}
        <button type="button" className="update-main" disabled={downloading} onClick={() => void download()}>
          {downloading ? "正在下载…" : "下载并安装更新"}
        </button>
        <button type="button" className="update-site" onClick={openSite}>
          下载太慢？去官网下载
        </button>
        <p className="update-footnote">下载完成后会自动打开安装程序。安装完成后重新打开澜岑即可。</p>
      </div>
    </div>
  );
}
