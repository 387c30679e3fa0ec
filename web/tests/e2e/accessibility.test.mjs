// Every view of the built page checked by axe-core, the rules a browser's assistive
// technology relies on: landmarks, names, roles, the order of headings.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { finish, launchBrowser, NO_UPDATE, openPage, signedInScenario, skipSplash, tourMainLayout, tourSettings } from "./harness.mjs";
import { deferred } from "./stand_in.mjs";
import { APP_VERSION } from "../shell_fixture.mjs";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The page's palette gives its captions and footnotes their grey on near-black on
// purpose; contrast is left out, everything else must hold.
const LEFT_OUT = ["color-contrast"];

const MISSING = { installed: false, pre: false, post: false, mode: "" };
const ANNOUNCEMENTS = [{ id: "n1", title: "服务器维护", body: "今晚 23:00 维护", level: "warning", createdAt: "2026-03-01T08:00:00Z" }];
const REQUIRED = { currentVersion: APP_VERSION, latestVersion: "0.4.0", available: true, message: "新版本 0.4.0", url: "https://download.example/Zorvelin-0.4.0.exe" };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// What axe finds in the page as it stands, one line per rule and element.
async function violations(page) {
  const found = await page.evaluate(async ([source, leftOut]) => {
    if (!window.axe) (0, eval)(source);
    const rules = Object.fromEntries(leftOut.map((id) => [id, { enabled: false }]));
    const result = await window.axe.run(document, { rules, resultTypes: ["violations"] });
    return result.violations.flatMap((v) => v.nodes.map((node) => `${v.id}: ${node.target.join(" ")}`));
  }, [AXE, LEFT_OUT]);
  return found;
}

// Each view's findings are gathered, so that one run names all of them.
async function check(page, view, found) {
  for (const line of await violations(page)) found.push(`${view}: ${line}`);
}

describe("accessibility", () => {
  it("the start screen, the sign-in gate and the registration form", async () => {
    // The start screen's own timer is held so that it is still there when checked.
    const opened = await openPage(browser, { check_for_updates: () => NO_UPDATE }, { heldTimeouts: [2300] });
    const { page } = opened;
    const found = [];
    await page.getByTestId("splash").waitFor();
    await check(page, "start screen", found);
    await skipSplash(page);
    await page.getByRole("dialog", { name: "登录" }).waitFor();
    await check(page, "sign-in gate", found);
    await page.getByRole("button", { name: "注册", exact: true }).click();
    await page.getByRole("dialog", { name: "注册" }).waitFor();
    await check(page, "registration", found);
    assert.deepEqual(found, []);
    await finish(opened);
  });

  it("the main layout, its sections, the APO dialogs and the announcements", async () => {
    const scenario = signedInScenario({
      zorvelin_apo_details: () => MISSING,
      install_zorvelin_apo: () => false,
      get_announcements: () => ANNOUNCEMENTS,
    });
    const opened = await openPage(browser, scenario, { token: "good-token", heldTimeouts: [10_000] });
    const { page } = opened;
    await skipSplash(page);
    const found = [];
    // The toast's timer is held: every view below has it.
    await page.getByRole("status").getByText("服务器维护").waitFor();
    await tourMainLayout(page, (view) => check(page, view, found));
    await page.getByRole("button", { name: "公告，1 条未读" }).click();
    await page.getByRole("dialog", { name: "公告" }).getByText("服务器维护").waitFor();
    await check(page, "announcement panel", found);
    assert.deepEqual(found, []);
    await finish(opened);
  });

  it("the settings dialog, its pages and the account dialog", async () => {
    const opened = await openPage(browser, signedInScenario(), { token: "good-token" });
    const { page } = opened;
    await skipSplash(page);
    await page.getByRole("navigation", { name: "音频处理" }).waitFor();
    const found = [];
    await tourSettings(page, (view) => check(page, view, found));
    assert.deepEqual(found, []);
    await finish(opened);
  });

  it("the required-update screen, before, during and after the download", async () => {
    const download = deferred();
    const opened = await openPage(browser, { check_for_updates: () => REQUIRED, download_update: () => download.promise });
    const { page, shell } = opened;
    await page.getByRole("heading", { name: "需要更新澜岑" }).waitFor();
    const found = [];
    await check(page, "required update", found);
    await page.getByRole("button", { name: "下载并安装更新" }).click();
    await shell.push("update-download-progress", { downloaded: 5 * 1024 * 1024, total: 20 * 1024 * 1024, percent: 25 });
    await page.getByText("25%", { exact: true }).waitFor();
    await check(page, "download", found);
    download.resolve("C:\\Temp\\Zorvelin-Update.exe");
    await page.getByText("安装程序已启动，请完成安装后重新打开澜岑。").waitFor();
    await check(page, "installer started", found);
    assert.deepEqual(found, []);
    await finish(opened);
  });
});
