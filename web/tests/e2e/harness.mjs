// Shared by the journey files: the browser, a page with the stand-in shell, the start screen.
import { mkdirSync } from "node:fs";
import { chromium } from "playwright-core";
import { installStandIn } from "./stand_in.mjs";

export const BASE_URL = process.env.ZV_WEB_URL ?? "http://127.0.0.1:4173";
export const SHOTS = process.env.ZV_SCREENSHOT_DIR ?? "screenshots";
export const USER = { id: "u-1", email: "player@example.com", createdAt: "2026-01-02T03:04:05Z" };
export const NO_UPDATE = { currentVersion: "0.3.4", latestVersion: "0.3.4", available: false, message: "已是最新版本。", url: null };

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

// `storage` seeds local storage once per context (not again on a reload).
export async function openPage(browser, scenario, { token, storage = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, locale: "zh-CN" });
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
  await page.goto(BASE_URL);
  return { page, shell, context, errors };
}

export async function skipSplash(page) {
  const splash = page.getByText("点击任意处跳过");
  if (await splash.isVisible()) await splash.click();
  await splash.waitFor({ state: "detached" });
}

// Lets entry animations and springs come to rest before a screenshot.
export const settle = (page) => page.waitForTimeout(700);

export const signedInScenario = (extra = {}) => ({
  check_for_updates: () => NO_UPDATE,
  auth_me: (args) => (args.token === "good-token" ? USER : null),
  cloud_save_preset: (args) => ({ id: `c-${args.payload.id}`, name: args.name, payload: args.payload, createdAt: "", updatedAt: "" }),
  ...extra,
});

export const storedSettings = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("zorvelin.audio-engine.settings.v1")));
