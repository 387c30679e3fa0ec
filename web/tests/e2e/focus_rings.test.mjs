// The keyboard focus ring of every control the keyboard reaches, in every view and in
// both themes: the views' own rings where they give one, else the page's ring, which
// must stand out from what lies under it by at least 3:1 (measured on the pixels
// Chromium draws, focused against unfocused).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finish, launchBrowser, NO_UPDATE, openPage, signedInScenario, skipSplash, tourMainLayout, tourSettings } from "./harness.mjs";
import { decodePng } from "./png.mjs";
import { refuse } from "./stand_in.mjs";
import { APP_VERSION } from "../shell_fixture.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const MISSING = { installed: false, pre: false, post: false, mode: "" };
const ANNOUNCEMENTS = [{ id: "n1", title: "服务器维护", body: "今晚 23:00 维护", level: "warning", createdAt: "2026-03-01T08:00:00Z" }];
const REQUIRED = { currentVersion: APP_VERSION, latestVersion: "0.4.0", available: true, message: "新版本 0.4.0", url: "https://download.example/Zorvelin-0.4.0.exe" };

// WCAG's relative luminance of an sRGB colour and the contrast ratio of two.
const luminance = (rgb) => {
  const [r, g, b] = rgb.map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// Rings the views draw themselves, told apart by what a user sees of the control.
const WHITE_20_1PX = "rgba(255, 255, 255, 0.2) 0px 0px 0px 1px";
const VIEW_RINGS = [
  ["a title bar button", (c) => c.inBanner && c.tag === "BUTTON", { outlineStyle: "none", boxShadow: WHITE_20_1PX }],
  ["a sidebar entry", (c) => c.inNavigation, { outlineStyle: "none", boxShadow: "rgba(255, 255, 255, 0.15) 0px 0px 0px 2px" }],
  ["a power switch", (c) => c.role === "switch" && c.name.endsWith("电源"), { outlineStyle: "none", boxShadow: WHITE_20_1PX }],
  ["a feedback field", (c) => c.tag === "TEXTAREA" || c.placeholder === "邮箱 / QQ / 其他", { outlineStyle: "none", borderTopColor: "rgba(255, 255, 255, 0.2)" }],
];
// Where the ring stands (its offset) may differ; what it looks like may not.
const PAGE_RING = { outlineStyle: "solid", outlineWidth: "2px", outlineColor: "rgb(255, 255, 255)" };

// The focused control once it has come to rest: the same box and the same opacity
// down its ancestors over two animation frames, no finite animation running.
const focusedControl = (page) =>
  page.evaluate(async () => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    const read = () => {
      let opacity = 1;
      for (let node = el; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
      return JSON.stringify([el.getBoundingClientRect(), opacity]);
    };
    const moving = () => document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);
    for (let last = read(); ; ) {
      await frame();
      await frame();
      const now = read();
      if (now === last && !moving()) break;
      last = now;
    }
    // Once round this view (back at a control of this round), and checked before on
    // this page (in an earlier view).
    const round = window.zvRound.has(el);
    window.zvRound.add(el);
    const seen = window.zvSeen.has(el);
    window.zvSeen.add(el);
    const style = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    return {
      round,
      seen,
      tag: el.tagName,
      role: el.getAttribute("role") ?? "",
      name: el.getAttribute("aria-label") ?? el.getAttribute("placeholder") ?? el.textContent?.trim() ?? "",
      placeholder: el.getAttribute("placeholder"),
      inBanner: el.closest("header") !== null && el.closest("[role=dialog]") === null,
      inNavigation: el.closest("nav[aria-label='音频处理']") !== null,
      focusVisible: el.matches(":focus-visible"),
      style: Object.fromEntries(
        ["outlineStyle", "outlineWidth", "outlineColor", "outlineOffset", "boxShadow", "borderTopColor", "borderTopLeftRadius"].map((key) => [key, style[key]]),
      ),
      box: { x: box.x, y: box.y, width: box.width, height: box.height },
      viewport: { width: innerWidth, height: innerHeight },
    };
  });

// Points along the middle of the page's ring, `out` px outside the border box (inside
// when negative), round the corners with the box's radius grown by as much.
function ringPoints({ x, y, width, height }, radiusText, out) {
  const radius = radiusText.endsWith("%") ? (parseFloat(radiusText) / 100) * Math.min(width, height) : parseFloat(radiusText) || 0;
  const r = Math.min(radius, width / 2, height / 2);
  const points = [];
  const side = (x0, y0, x1, y1) => {
    const steps = Math.max(1, Math.floor(Math.hypot(x1 - x0, y1 - y0)));
    for (let i = 0; i <= steps; i++) points.push([x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps]);
  };
  // Inside the box, a corner rounder than the ring's inset stays round; else it is square.
  const round = r > 0 && r + out > 0;
  const e = round ? r : Math.max(0, -out);
  side(x + e, y - out, x + width - e, y - out);
  side(x + e, y + height + out, x + width - e, y + height + out);
  side(x - out, y + e, x - out, y + height - e);
  side(x + width + out, y + e, x + width + out, y + height - e);
  if (round) {
    const corners = [
      [x + r, y + r, Math.PI, 1.5 * Math.PI],
      [x + width - r, y + r, 1.5 * Math.PI, 2 * Math.PI],
      [x + width - r, y + height - r, 0, 0.5 * Math.PI],
      [x + r, y + height - r, 0.5 * Math.PI, Math.PI],
    ];
    for (const [cx, cy, from, to] of corners) {
      const steps = Math.max(2, Math.ceil(((to - from) * (r + out)) / 1));
      for (let i = 0; i <= steps; i++) {
        const a = from + ((to - from) * i) / steps;
        points.push([cx + (r + out) * Math.cos(a), cy + (r + out) * Math.sin(a)]);
      }
    }
  }
  return points;
}

// The focused pixels of the ring against the same pixels with the focus taken away,
// or, for a field that exists only while it has the focus, with its ring hidden.
async function ringContrast(page, control, { fieldOfTheFocus = false } = {}) {
  const { box, viewport } = control;
  const left = Math.max(0, Math.floor(box.x) - 6);
  const top = Math.max(0, Math.floor(box.y) - 6);
  const clip = {
    x: left,
    y: top,
    width: Math.min(viewport.width, Math.ceil(box.x + box.width) + 6) - left,
    height: Math.min(viewport.height, Math.ceil(box.y + box.height) + 6) - top,
  };
  const focused = decodePng(await page.screenshot({ clip }));
  await page.evaluate((hideOnly) => {
    window.zvFocusHeld = document.activeElement;
    if (hideOnly) window.zvFocusHeld.style.outlineStyle = "none";
    else window.zvFocusHeld.blur();
  }, fieldOfTheFocus);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const plain = decodePng(await page.screenshot({ clip }));
  const back = await page.evaluate(() => {
    window.zvFocusHeld.style.outlineStyle = "";
    window.zvFocusHeld.focus();
    return window.zvFocusHeld.matches(":focus-visible");
  });
  assert.equal(back, true, `${control.name}: focus shown again`);
  let worst = { ratio: Infinity };
  const out = parseFloat(control.style.outlineOffset) + parseFloat(control.style.outlineWidth) / 2;
  for (const [px, py] of ringPoints(box, control.style.borderTopLeftRadius, out)) {
    const [cx, cy] = [Math.floor(px) - clip.x, Math.floor(py) - clip.y];
    if (cx < 0 || cy < 0 || cx >= focused.width || cy >= focused.height) continue;
    if (px < 0 || py < 0 || px >= viewport.width || py >= viewport.height) continue;
    const ratio = contrast(focused.at(cx, cy), plain.at(cx, cy));
    if (ratio < worst.ratio) worst = { ratio, at: [Math.floor(px), Math.floor(py)], focused: focused.at(cx, cy), plain: plain.at(cx, cy) };
  }
  return worst;
}

async function checkControl(page, where, control, found, options) {
  assert.equal(control.focusVisible, true, `${where} shows its focus`);
  const own = VIEW_RINGS.find(([, matches]) => matches(control));
  const expected = own ? own[2] : PAGE_RING;
  for (const [key, value] of Object.entries(expected)) assert.equal(control.style[key], value, `${where}: ${key}`);
  if (!own) {
    const worst = await ringContrast(page, control, options);
    assert.ok(worst.ratio >= 3, `${where}: ring contrast ${worst.ratio.toFixed(2)} at ${worst.at} (${worst.focused} on ${worst.plain})`);
  }
  found.push(where);
}

// The mouse rests on the title bar's empty middle, where nothing reacts to hover.
const restMouse = (page) => page.mouse.move(500, 24);

const startRound = (page) =>
  page.evaluate(() => {
    window.zvRound = new WeakSet();
    window.zvSeen ??= new WeakSet();
  });

// Tabs through the controls the keyboard reaches from here, round to the first one
// again, and checks each control not checked before in this page.
async function checkRings(page, view, found) {
  await restMouse(page);
  await startRound(page);
  for (let presses = 0; presses < 200; presses++) {
    await page.keyboard.press("Tab");
    const control = await focusedControl(page);
    if (control === null) continue;
    if (control.round) return;
    if (!control.seen) await checkControl(page, `${view}: ${control.tag} "${control.name}"`, control, found);
  }
  assert.fail(`${view}: the keyboard never came back to a control it had reached`);
}

for (const theme of ["dark", "light"]) {
  describe(`focus rings in the ${theme} theme`, () => {
    const storage = { "zorvelin.theme": theme };

    it("on the sign-in and registration forms", async () => {
      const opened = await openPage(browser, { check_for_updates: () => NO_UPDATE, email_send_code: () => refuse("发送验证码失败：邮箱格式不正确") }, { storage });
      const { page } = opened;
      await skipSplash(page);
      const found = [];
      await page.getByRole("dialog", { name: "登录" }).waitFor();
      await checkRings(page, "登录", found);
      await page.getByRole("button", { name: "注册", exact: true }).click();
      await page.getByRole("dialog", { name: "注册" }).waitFor();
      await checkRings(page, "注册", found);
      assert.ok(found.some((where) => where.includes("发送验证码")), found.join("\n"));
      await finish(opened);
    });

    it("in the main layout, its four sections and the APO dialogs", async () => {
      const scenario = signedInScenario({
        zorvelin_apo_details: () => MISSING,
        install_zorvelin_apo: () => false,
        get_announcements: () => ANNOUNCEMENTS,
      });
      // The unread announcement's toast leaves after its 10 s, which the rounds below
      // outlast on a loaded machine: its timer is held, so its close button is always
      // reached and never goes away while its ring is read.
      const opened = await openPage(browser, scenario, { token: "good-token", storage, heldTimeouts: [10_000] });
      const { page } = opened;
      await skipSplash(page);
      const found = [];
      await tourMainLayout(page, (view) => checkRings(page, view, found));
      // The knob's entry field, opened in place of its value with the focus in it; it
      // closes when the focus leaves.
      await page.getByRole("slider", { name: "OUTPUT GAIN" }).dblclick();
      const entry = page.getByRole("textbox", { name: "OUTPUT GAIN 数值" });
      await entry.waitFor();
      await restMouse(page);
      await startRound(page);
      await checkControl(page, "knob entry", await focusedControl(page), found, { fieldOfTheFocus: true });
      await entry.press("Escape");
      await entry.waitFor({ state: "detached" });

      await page.getByRole("button", { name: "公告，1 条未读" }).click();
      await page.getByRole("dialog", { name: "公告" }).waitFor();
      await checkRings(page, "公告", found);
      // The toast's close button by its whole name, not the panel's "关闭公告列表".
      for (const name of ["安装 APO", '"关闭公告"']) assert.ok(found.some((where) => where.includes(name)), found.join("\n"));
      await finish(opened);
    });

    it("in the settings dialog, its pages, and the account dialog", async () => {
      const opened = await openPage(browser, signedInScenario(), { token: "good-token", storage });
      const { page } = opened;
      await skipSplash(page);
      await page.getByRole("navigation", { name: "音频处理" }).waitFor();
      const found = [];
      await tourSettings(page, (view) => checkRings(page, view, found));
      await finish(opened);
    });

    it("on the required-update screen", async () => {
      const opened = await openPage(browser, { check_for_updates: () => REQUIRED }, { storage });
      const { page } = opened;
      await page.getByRole("heading", { name: "需要更新澜岑" }).waitFor();
      const found = [];
      await checkRings(page, "update", found);
      assert.ok(found.some((where) => where.includes("下载并安装更新")), found.join("\n"));
      await finish(opened);
    });
  });
}
