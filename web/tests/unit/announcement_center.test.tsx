import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AnnouncementCenter } from "../../src/announcements/AnnouncementCenter";
import { parseReadIds, toastTone, uniqueIds } from "../../src/announcements/read_ids";
import { ANNOUNCEMENT_UNREAD_EVENT, dispatchOpenAnnouncements } from "../../src/page/page_events";
import { flush, installFakeBridge } from "./fake_bridge";

const KEY = "zorvelin.announcements.read.v1";
const entry = (id: string, level = "info", body = `正文 ${id}`) => ({
  id,
  title: `标题 ${id}`,
  body,
  level,
  createdAt: "2026-03-01T08:00:00Z",
});
const THREE = [entry("a"), entry("b", "warning"), entry("c", "critical")];

let counts: number[] = [];
const record = (event: Event) => counts.push((event as CustomEvent).detail as number);

async function mountWith(list: unknown[], stored?: string) {
  if (stored !== undefined) window.localStorage.setItem(KEY, stored);
  counts = [];
  window.addEventListener(ANNOUNCEMENT_UNREAD_EVENT, record);
  const bridge = installFakeBridge({ get_announcements: () => list });
  const view = render(<AnnouncementCenter />);
  await act(flush);
  return { bridge, view };
}

const stored = () => JSON.parse(window.localStorage.getItem(KEY) ?? "null") as unknown;
const toast = () => screen.queryByRole("status");

afterEach(() => {
  window.removeEventListener(ANNOUNCEMENT_UNREAD_EVENT, record);
  vi.useRealTimers();
});

describe("read ids", () => {
  it.each([
    [null, []],
    ["not json", []],
    ['{"a":1}', []],
    ['"a"', []],
    ['["a",1,"b"]', ["a", "b"]],
  ])("stored %j reads as %j", (text, ids) => {
    expect(parseReadIds(text)).toEqual(ids);
  });
  it("removes duplicates keeping first positions", () => {
    expect(uniqueIds(["b", "a", "b", "c", "a"])).toEqual(["b", "a", "c"]);
  });
  it.each([
    ["critical", "critical"],
    ["warning", "warning"],
    ["", "neutral"],
    ["Critical", "neutral"],
    ["info", "neutral"],
  ])("level %j gets the %s toast", (level, tone) => {
    expect(toastTone(level)).toBe(tone);
  });
});

describe("announcement centre", () => {
  it("toasts the first unread one and reports the unread count", async () => {
    const { bridge } = await mountWith(THREE, '["a"]');
    expect(bridge.calls).toEqual([{ cmd: "get_announcements", args: {} }]);
    expect(counts).toEqual([0, 2]);
    expect(toast()).toHaveTextContent("标题 b");
    expect(toast()).toHaveClass("tone-warning");
  });

  it("shows no toast when everything is read", async () => {
    await mountWith(THREE, '["c","b","a"]');
    expect(toast()).toBeNull();
    expect(counts).toEqual([0]);
  });

  it("counts everything unread when the stored value is unreadable", async () => {
    await mountWith(THREE, "[oops");
    expect(counts).toEqual([0, 3]);
    expect(toast()).toHaveTextContent("标题 a");
  });

  it("closing the toast marks only its announcement read", async () => {
    await mountWith(THREE, '["a","gone"]');
    fireEvent.click(screen.getByRole("button", { name: "关闭公告" }));
    expect(stored()).toEqual(["a", "gone", "b"]);
    expect(counts.at(-1)).toBe(1);
    await waitFor(() => expect(toast()).toBeNull());
  });

  it("the toast leaves after 10 s without marking anything read", async () => {
    vi.useFakeTimers();
    await mountWith(THREE);
    expect(toast()).not.toBeNull();
    act(() => vi.advanceTimersByTime(9_999));
    expect(toast()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    await act(async () => vi.runAllTimers());
    expect(toast()).toBeNull();
    expect(window.localStorage.getItem(KEY)).toBeNull();
  });

  it("opening the panel stores every loaded id once and keeps ids no longer listed", async () => {
    await mountWith(THREE, '["gone","b"]');
    act(() => dispatchOpenAnnouncements());
    expect(stored()).toEqual(["gone", "b", "a", "c"]);
    expect(counts.at(-1)).toBe(0);
    const panel = screen.getByRole("dialog", { name: "公告" });
    expect(within(panel).getByText("3 条")).toBeInTheDocument();
    expect(panel.querySelectorAll(".announcement-unread-dot")).toHaveLength(0);
  });

  it("hides the toast while the panel is open and shows it again after", async () => {
    await mountWith(THREE);
    act(() => dispatchOpenAnnouncements());
    await waitFor(() => expect(toast()).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "关闭公告列表" }));
    await act(flush);
    expect(toast()).toHaveTextContent("标题 a");
  });

  it("keeps line breaks of a body as text, never as markup", async () => {
    await mountWith([entry("x", "info", "第一行\n<b>第二行</b>")]);
    const body = toast()!.querySelector(".announcement-toast-body")!;
    expect(body.textContent).toBe("第一行\n<b>第二行</b>");
    expect(body.querySelector("b")).toBeNull();
  });

  it("a failing fetch shows nothing and the panel reads 暂无公告", async () => {
    counts = [];
    window.addEventListener(ANNOUNCEMENT_UNREAD_EVENT, record);
    installFakeBridge({ get_announcements: () => Promise.reject("获取公告失败：HTTP 500") });
    render(<AnnouncementCenter />);
    await act(flush);
    expect(toast()).toBeNull();
    act(() => dispatchOpenAnnouncements());
    expect(screen.getByText("暂无公告")).toBeInTheDocument();
    expect(counts).toEqual([0]);
  });

  it("outside the shell requests nothing", async () => {
    render(<AnnouncementCenter />);
    await act(flush);
    act(() => dispatchOpenAnnouncements());
    expect(screen.getByText("暂无公告")).toBeInTheDocument();
  });
});
