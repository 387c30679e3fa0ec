// Shared by the journey files: the browser, a page with the stand-in shell, the start screen.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { installStandIn } from "./stand_in.mjs";
import { APP_VERSION } from "../shell_fixture.mjs";

export const BASE_URL = process.env.ZV_WEB_URL ?? "http://127.0.0.1:4173";
export const SHOTS = process.env.ZV_SCREENSHOT_DIR ?? "screenshots";
export const USER = { id: "u-1", email: "player@example.com", createdAt: "2026-01-02T03:04:05Z" };
export const NO_UPDATE = { currentVersion: APP_VERSION, latestVersion: APP_VERSION, available: false, message: "已是最新版本。", url: null };

// Playwright gives every launch a fresh profile directory of its own.
export function launchBrowser() {
  mkdirSync(SHOTS, { recursive: true });
  return chromium.launch({
    executablePath: process.env.ZV_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
      "--disable-sync",
    ],
  });
}

// The main window's size when it opens, and the smallest it can be made.
export const WINDOW = { width: 1000, height: 700 };
export const MIN_WINDOW = { width: 960, height: 640 };

// `storage` seeds local storage once per context (not again on a reload). A page
// timer of a length in `heldTimeouts` never runs out, for a test that needs what it
// would take away (a toast, say) to stay while it works on a slow machine.
export async function openPage(browser, scenario, { token, storage = {}, heldTimeouts = [] } = {}) {
  const context = await browser.newContext({ viewport: WINDOW, locale: "zh-CN" });
  // Waits end on states; this bound only turns a hang into a failure.
  context.setDefaultTimeout(120_000);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  const shell = await installStandIn(page, scenario);
  const seed = { ...storage, ...(token ? { "zorvelin.auth.token": token } : {}) };
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("zv-seeded")) return;
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    sessionStorage.setItem("zv-seeded", "1");
  }, seed);
  if (heldTimeouts.length > 0) {
    await page.addInitScript((held) => {
      const start = window.setTimeout;
      // A timer that does nothing keeps the page's clearTimeout of it harmless.
      window.setTimeout = (handler, ms, ...rest) => (held.includes(ms) ? start(() => {}, 0) : start(handler, ms, ...rest));
    }, heldTimeouts);
  }
  await page.goto(BASE_URL);
  return { page, shell, context, errors };
}

// The start screen may leave by its own timer at any moment, so the click is made
// inside the page in one step: on the screen while it is there, on nothing after.
// The screen comes with the page's first render, so that render is waited for first.
export async function skipSplash(page) {
  await page.locator(".app-canvas").waitFor();
  await page.evaluate(() => document.querySelector("[data-testid=splash]")?.click());
  await page.getByTestId("splash").waitFor({ state: "detached" });
}

// Lets entry animations and springs come to rest before a screenshot; what the
// shot shows is not asserted, so this wait decides nothing.
export const settle = (page) => page.waitForTimeout(700);

// The engine panel's message box, and any other line the page shows as an alert.
export const messageBoxes = (page) => page.getByRole("alert");

// A screenshot at the window's opening size and one at its minimum size ("-min"),
// after checking that no message box shows unless the journey expects one.
export async function shoot(page, name, { messageBox = false } = {}) {
  if (!messageBox) assert.deepEqual(await messageBoxes(page).allTextContents(), [], `message box in ${name}`);
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
  await page.setViewportSize(MIN_WINDOW);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.screenshot({ path: join(SHOTS, `${name}-min.png`) });
  await page.setViewportSize(WINDOW);
}

// Ends a journey: no command went unanswered for want of a route, the page raised
// no error, and no message box shows unless the journey expects one.
export async function finish({ page, shell, context, errors }, { messageBox = false } = {}) {
  assert.deepEqual(shell.unknown, [], "commands the stand-in does not know");
  assert.deepEqual(errors, [], "errors raised in the page");
  if (!messageBox) assert.deepEqual(await messageBoxes(page).allTextContents(), [], "message box at the end");
  await context.close();
}

// Polls a condition of the test's own state (the stand-in's call log) until it
// holds. The bound only turns a hang into a failure; no machine is that slow.
export async function until(condition, what) {
  for (const started = Date.now(); !condition(); ) {
    if (Date.now() - started > 120_000) throw new Error(`still waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 20));
  }
}

export const signedInScenario = (extra = {}) => ({
  check_for_updates: () => NO_UPDATE,
  auth_me: (args) => (args.token === "good-token" ? USER : null),
  cloud_save_preset: (args) => ({ id: `c-${args.payload.id}`, name: args.name, payload: args.payload, createdAt: "", updatedAt: "" }),
  ...extra,
});

// The views of the main layout in turn, with `visit(name)` run on each: the APO's
// first-use guide, its install dialog and the failure of an install (the scenario has
// no APO and its install fails), then each section, the equaliser's 31 bands and the
// compressor's advanced knobs included.
export async function tourMainLayout(page, visit) {
  const guide = page.getByRole("dialog", { name: "先安装 Windows APO" });
  await guide.waitFor();
  await visit("guide");
  await guide.getByRole("button", { name: "开始安装" }).click();
  const install = page.getByRole("dialog", { name: "Windows APO 安装" });
  await install.getByRole("option", { name: /HyperX Cloud II/ }).waitFor();
  await visit("install");
  await install.getByRole("button", { name: "安装到该设备" }).click();
  const failure = page.getByRole("dialog", { name: "当前设备无法加载 APO" });
  await failure.waitFor();
  await visit("failure");
  await failure.getByRole("button", { name: "关闭", exact: true }).click();
  await install.getByRole("button", { name: "取消" }).click();
  await install.waitFor({ state: "detached" });

  for (const section of ["输出路由", "均衡器", "压缩器", "增益放大器"]) {
    await page.getByRole("button", { name: new RegExp(`^${section}`) }).click();
    await page.locator("[aria-current=page]", { hasText: section }).waitFor();
    if (section === "压缩器") for (const more of await page.getByRole("button", { name: "高级设置" }).all()) await more.click();
    await visit(section);
    if (section === "均衡器") {
      await page.getByRole("button", { name: "31 段" }).click();
      await page.getByRole("slider", { name: "1k Hz", exact: true }).waitFor();
      await visit("31 段");
    }
  }
}

// The settings dialog and each of its pages, then the account dialog, opened from the
// main layout with `visit(name)` run on each. 免责声明 opens from the about page; the
// arrow goes back one page at a time.
export async function tourSettings(page, visit) {
  await page.getByRole("button", { name: "设置", exact: true }).click();
  await page.getByRole("dialog", { name: "设置" }).getByText(APP_VERSION).first().waitFor();
  await visit("设置");
  for (const [row, title] of [
    ["关于澜岑", "关于"],
    ["免责声明", "免责声明"],
    ["提交反馈", "反馈"],
  ]) {
    if (row === "提交反馈") {
      for (const back of ["关于", "设置"]) {
        await page.getByRole("button", { name: "返回", exact: true }).click();
        await page.getByRole("dialog", { name: back }).waitFor();
      }
    }
    await page.getByRole("button", { name: new RegExp(`^${row}`) }).click();
    await page.getByRole("dialog", { name: title }).waitFor();
    await visit(title);
  }
  await page.keyboard.press("Escape");
  await page.getByRole("dialog", { name: "反馈" }).waitFor({ state: "detached" });
  await page.getByRole("button", { name: `账户 ${USER.email}` }).click();
  await page.getByRole("dialog", { name: "账户" }).getByText("当前账号").waitFor();
  await visit("账户");
}

export const storedSettings = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("zorvelin.audio-engine.settings.v1")));
