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

export const storedSettings = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("zorvelin.audio-engine.settings.v1")));
