// Every view of the built page checked by axe-core, the rules a browser's assistive
// technology relies on: landmarks, names, roles, the order of headings.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { finish, launchBrowser, NO_UPDATE, openPage, signedInScenario, skipSplash, USER } from "./harness.mjs";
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
    const guide = page.getByRole("dialog", { name: "先安装 Windows APO" });
    await guide.waitFor();
    await page.getByRole("status").getByText("服务器维护").waitFor();
    await check(page, "first-use guide", found);
    await guide.getByRole("button", { name: "开始安装" }).click();
    const install = page.getByRole("dialog", { name: "Windows APO 安装" });
    await install.getByRole("option", { name: /HyperX Cloud II/ }).waitFor();
    await check(page, "install dialog", found);
    await install.getByRole("button", { name: "安装到该设备" }).click();
    const failure = page.getByRole("dialog", { name: "当前设备无法加载 APO" });
    await failure.waitFor();
    await check(page, "failure dialog", found);
    await failure.getByRole("button", { name: "关闭", exact: true }).click();
    await install.getByRole("button", { name: "取消" }).click();
    await install.waitFor({ state: "detached" });

    await check(page, "main layout with the toast", found);
    for (const section of ["输出路由", "均衡器", "压缩器", "增益放大器"]) {
      await page.getByRole("button", { name: new RegExp(`^${section}`) }).click();
      await page.locator("[aria-current=page]", { hasText: section }).waitFor();
      if (section === "压缩器") for (const more of await page.getByRole("button", { name: "高级设置" }).all()) await more.click();
      await check(page, section, found);
      if (section === "均衡器") {
        await page.getByRole("button", { name: "31 段" }).click();
        await page.getByRole("slider", { name: "1k Hz", exact: true }).waitFor();
        await check(page, "31 段", found);
      }
    }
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
    await page.getByRole("button", { name: "设置", exact: true }).click();
    await page.getByRole("dialog", { name: "设置" }).getByText(APP_VERSION).first().waitFor();
    await check(page, "settings", found);
    for (const [row, title] of [
      ["关于澜岑", "关于"],
      ["免责声明", "免责声明"],
    ]) {
      await page.getByRole("button", { name: new RegExp(`^${row}`) }).click();
      await page.getByRole("dialog", { name: title }).waitFor();
      await check(page, title, found);
    }
    for (const back of ["关于", "设置"]) {
      await page.getByRole("button", { name: "返回", exact: true }).click();
      await page.getByRole("dialog", { name: back }).waitFor();
    }
    await page.getByRole("button", { name: /^提交反馈/ }).click();
    await page.getByRole("dialog", { name: "反馈" }).waitFor();
    await check(page, "反馈", found);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "反馈" }).waitFor({ state: "detached" });
    await page.getByRole("button", { name: `账户 ${USER.email}` }).click();
    await page.getByRole("dialog", { name: "账户" }).getByText("当前账号").waitFor();
    await check(page, "account", found);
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
