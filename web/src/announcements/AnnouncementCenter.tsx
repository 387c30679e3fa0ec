import { AnimatePresence, motion } from "framer-motion";
import { Bell, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { dispatchUnreadCount, OPEN_ANNOUNCEMENTS_EVENT } from "../page/page_events";
import { isInShell } from "../shell/bridge";
import { invokeCommand } from "../shell/commands";
import { type Announcement, formatCreatedAt, loadReadIds, saveReadIds, toastTone, unreadOf } from "./read_ids";

const TOAST_MS = 10_000;

export function AnnouncementCenter() {
  const [list, setList] = useState<Announcement[]>([]);
  const [readIds, setReadIds] = useState<string[]>(() => loadReadIds());
  const [toast, setToast] = useState<Announcement | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const toastTimer = useRef<number | undefined>(undefined);

  const unreadCount = unreadOf(list, readIds).length;

  useEffect(() => {
    dispatchUnreadCount(unreadCount);
  }, [unreadCount]);

  useEffect(() => {
    if (!isInShell()) return;
    let mounted = true;
    invokeCommand("get_announcements").then(
      (answer) => {
        if (!mounted) return;
        const received = Array.isArray(answer) ? answer : [];
        setList(received);
        const first = unreadOf(received, loadReadIds())[0];
        if (first) {
          setToast(first);
          toastTimer.current = window.setTimeout(() => setToast(null), TOAST_MS);
        }
      },
      () => {},
    );
    return () => {
      mounted = false;
      window.clearTimeout(toastTimer.current);
    };
  }, []);

  useEffect(() => {
    const open = () => setPanelOpen(true);
    window.addEventListener(OPEN_ANNOUNCEMENTS_EVENT, open);
    return () => window.removeEventListener(OPEN_ANNOUNCEMENTS_EVENT, open);
  }, []);

  useEffect(() => {
    if (!panelOpen) return;
    setReadIds(saveReadIds([...loadReadIds(), ...list.map((entry) => entry.id)]));
  }, [panelOpen, list]);

  const closeToast = () => {
    if (toast) setReadIds(saveReadIds([...loadReadIds(), toast.id]));
    window.clearTimeout(toastTimer.current);
    setToast(null);
  };

  const unread = new Set(unreadOf(list, readIds).map((entry) => entry.id));

  return (
    <>
      <AnimatePresence>
        {toast && !panelOpen && (
          <motion.div
            key={toast.id}
            className={`announcement-toast tone-${toastTone(toast.level)}`}
            role="status"
            initial={{ opacity: 0, y: -8 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: -8 }}
            transition={{ duration: 0.22, ease: [0.22, 1, 0.36, 1] }}
          >
            <Bell className="announcement-toast-icon" size={14} strokeWidth={1.8} aria-hidden="true" />
            <div className="announcement-toast-text">
              <div className="announcement-toast-title">{toast.title}</div>
              <div className="announcement-toast-body">{toast.body}</div>
            </div>
            <button type="button" className="announcement-toast-close" aria-label="关闭公告" onClick={closeToast}>
              <X size={12} strokeWidth={1.8} />
            </button>
          </motion.div>
        )}
      </AnimatePresence>
      <AnimatePresence>
        {panelOpen && (
          <motion.div
            className="announcement-overlay"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.18 }}
            onMouseDown={(event) => {
              if (event.target === event.currentTarget) setPanelOpen(false);
            }}
          >
            <motion.section
              className="announcement-panel"
              role="dialog"
              aria-label="公告"
              initial={{ opacity: 0, y: -6 }}
              animate={{ opacity: 1, y: 0 }}
              exit={{ opacity: 0, y: -6 }}
              transition={{ duration: 0.2, ease: [0.22, 1, 0.36, 1] }}
            >
              {/* Not a header: it would stand as a second banner beside the title bar's. */}
              <div className="announcement-panel-header">
                <Bell size={13} strokeWidth={1.8} className="announcement-panel-bell" aria-hidden="true" />
                <span className="announcement-panel-title">公告</span>
                <span className="announcement-panel-count">{list.length} 条</span>
                <button
                  type="button"
                  className="announcement-panel-close"
                  aria-label="关闭公告列表"
                  onClick={() => setPanelOpen(false)}
                >
                  <X size={13} strokeWidth={1.8} />
                </button>
              </div>
              <div className="announcement-panel-body">
                {list.length === 0 ? (
                  <p className="announcement-empty">暂无公告</p>
                ) : (
                  list.map((entry) => (
                    <article key={entry.id} className="announcement-entry" data-unread={unread.has(entry.id)}>
                      <div className="announcement-entry-title">
                        <span>{entry.title}</span>
                        {unread.has(entry.id) && <span className="announcement-unread-dot" aria-label="未读" />}
                      </div>
                      <div className="announcement-entry-body">{entry.body}</div>
                      {entry.createdAt !== "" && (
                        <time className="announcement-entry-time" dateTime={entry.createdAt}>
                          {formatCreatedAt(entry.createdAt)}
                        </time>
                      )}
                    </article>
                  ))
                )}
              </div>
            </motion.section>
          </motion.div>
        )}
      </AnimatePresence>
    </>
  );
}
