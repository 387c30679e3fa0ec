import { Bell, Minus, Square, X } from "lucide-react";
import { useEffect, useState } from "react";
import { ANNOUNCEMENT_UNREAD_EVENT, dispatchOpenAnnouncements } from "../page/page_events";
import { runWindowAction } from "../shell/window_action";

export function unreadCountOf(detail: unknown): number {
  return typeof detail === "number" && Number.isFinite(detail) ? detail : 0;
}

export function bellLabel(count: number): string {
  return count > 0 ? `公告，${count} 条未读` : "公告";
}

export function TitleBar() {
  const [unread, setUnread] = useState(0);

  useEffect(() => {
    const onUnread = (event: Event) => setUnread(unreadCountOf((event as CustomEvent).detail));
    window.addEventListener(ANNOUNCEMENT_UNREAD_EVENT, onUnread);
    return () => window.removeEventListener(ANNOUNCEMENT_UNREAD_EVENT, onUnread);
  }, []);

  return (
    <header className="title-bar" data-zorvelin-drag-region="true">
      <button
        type="button"
        className="title-bell"
        title="公告"
        aria-label={bellLabel(unread)}
        onClick={dispatchOpenAnnouncements}
      >
        <Bell size={14} strokeWidth={1.8} aria-hidden="true" />
        {unread > 0 && <span className="title-bell-dot" />}
      </button>
      <div className="title-controls">
        <button
          type="button"
          className="title-button"
          aria-label="最小化窗口"
          onClick={() => void runWindowAction("minimize")}
        >
          <Minus size={14} strokeWidth={1.8} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="title-button"
          aria-label="最大化或还原窗口"
          onClick={() => void runWindowAction("toggleMaximize")}
        >
          <Square size={12} strokeWidth={1.8} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="title-button close"
          aria-label="关闭窗口"
          onClick={() => void runWindowAction("close")}
        >
          <X size={15} strokeWidth={1.8} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
