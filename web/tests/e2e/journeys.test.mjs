// User journeys on the production build, in headless Chromium, against the stand-in shell.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { finish, launchBrowser, NO_UPDATE, openPage as openWith, SHOTS, settle, shoot, signedInScenario, skipSplash, until, USER } from "./harness.mjs";
import { deferred, refuse } from "./stand_in.mjs";
import { APP_VERSION } from "../shell_fixture.mjs";

const DEMANDING = {
  currentVersion: APP_VERSION,
  latestVersion: "0.4.0",
  available: true,
  message: "新版本 0.4.0\n修复爆音问题",
  url: "https://download.example/Zorvelin-0.4.0.exe",
};
const ANNOUNCEMENTS = [
  { id: "n1", title: "服务器维护", body: "今晚 23:00 维护\n约一小时", level: "warning", createdAt: "2026-03-01T08:00:00Z" },
  { id: "n2", title: "新预设上线", body: "<b>不是标记</b>", level: "info", createdAt: "" },
];

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const openPage = (scenario, options) => openWith(browser, scenario, options);

// The one built script module that exports `name`, found by its own export statement
// rather than by the file name the build gives it.
function builtModuleExporting(name) {
  const assets = fileURLToPath(new URL("../../dist/assets", import.meta.url));
  const exporting = new RegExp(`export\\s*\\{[^}]*\\b${name}\\b[^}]*\\}`);
  const found = readdirSync(assets).filter((file) => file.endsWith(".js") && exporting.test(readFileSync(join(assets, file), "utf8")));
  assert.equal(found.length, 1, `built modules exporting ${name}: ${found.join(", ")}`);
  return found[0];
}

// Whether a click at the element's centre reaches it: nothing else is drawn there above it.
const drawnOnTop = (locator) =>
  locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    return el.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
  });

describe("page journeys", () => {
  it("without a token shows the gate with an undismissible form and sends only the update check", async () => {
    const opened = await openPage({ check_for_updates: () => NO_UPDATE });
    const { page, shell } = opened;
    // The start screen once its last line has faded in (unless its own timer was quicker).
    await page.getByText("聆听每一处声音").waitFor();
    await page.waitForFunction(() => {
      const hint = [...document.querySelectorAll("[data-testid=splash] *")].find((el) => el.textContent === "点击任意处跳过");
      return !hint || getComputedStyle(hint).opacity === "1";
    });
    await page.screenshot({ path: join(SHOTS, "splash-dark.png") });
    await skipSplash(page);
    await page.getByText("请先登录后使用澜岑").waitFor();
    assert.equal(await page.getByRole("dialog", { name: "登录" }).isVisible(), true);
    assert.equal(await page.getByRole("button", { name: "关闭", exact: true }).count(), 0);
    // While the gate waits its field's caret blinks: no layer over the whole window may make
    // each blink redraw all of it (a filter, a backdrop blur or a partial opacity there).
    const wholeWindowEffects = () =>
      [...document.querySelectorAll("*")]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.left <= 0 && r.top <= 0 && r.right >= innerWidth && r.bottom >= innerHeight;
        })
        .map((el) => {
          const style = getComputedStyle(el);
          const effects = [];
          if (style.filter !== "none") effects.push(`filter ${style.filter}`);
          if (style.backdropFilter && style.backdropFilter !== "none") effects.push(`backdrop-filter ${style.backdropFilter}`);
          if (style.opacity !== "1") effects.push(`opacity ${style.opacity}`);
          return effects.length ? `${el.tagName.toLowerCase()}.${el.className}: ${effects.join(", ")}` : null;
        })
        .filter(Boolean);
    // Once the gate's entrance has faded in.
    await page.waitForFunction(() => getComputedStyle(document.querySelector(".auth-overlay")).opacity === "1");
    assert.deepEqual(await page.evaluate(wholeWindowEffects), []);
    // The update check is answered; whatever the page sends on its answer or on its start comes before the round trip.
    await until(() => shell.commands().includes("check_for_updates"), "the update check");
    await shell.roundTrip();
    assert.deepEqual(shell.commands(), ["check_for_updates"]);
    assert.deepEqual(shell.calls[0].args, {});
    await shoot(page, "gate-dark");
    await finish(opened);
  });

  it("with a valid token shows the main layout after three start-up calls", async () => {
    const opened = await openPage(signedInScenario(), { token: "good-token" });
    const { page, shell } = opened;
    await page.getByRole("navigation", { name: "音频处理" }).waitFor();
    assert.deepEqual(shell.commands().slice(0, 3), ["auth_me", "check_for_updates", "auth_me"]);
    assert.deepEqual(shell.calls[0].args, { token: "good-token" });
    assert.equal(await page.getByRole("button", { name: "账户 player@example.com" }).textContent(), "P");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await finish(opened);
  });

  it("a late demanding update replaces the main layout", async () => {
    const late = deferred();
    const download = deferred();
    const scenario = signedInScenario({ check_for_updates: () => late.promise, download_update: () => download.promise });
    const opened = await openPage(scenario, { token: "good-token" });
    const { page, shell } = opened;
    await skipSplash(page);
    await page.getByRole("navigation", { name: "音频处理" }).waitFor();
    late.resolve(DEMANDING);
    await page.getByRole("heading", { name: "需要更新澜岑" }).waitFor();
    assert.equal(await page.getByRole("navigation", { name: "音频处理" }).count(), 0);
    assert.equal(await page.getByText(`当前版本 ${APP_VERSION}，最新版本 0.4.0。 请更新后继续使用。`).isVisible(), true);
    await shoot(page, "update-dark");

    // The download runs until the stand-in answers; progress events arrive meanwhile.
    await page.getByRole("button", { name: "下载并安装更新" }).click();
    await page.getByRole("button", { name: "正在下载…" }).waitFor();
    await shell.push("update-download-progress", { downloaded: 5 * 1024 * 1024, total: 20 * 1024 * 1024, percent: 25 });
    await page.getByText("5.0 MB / 20.0 MB").waitFor();
    await page.getByText("25%", { exact: true }).waitFor();
    await settle(page);
    await shoot(page, "update-progress-dark");
    assert.deepEqual(shell.calls.find((call) => call.cmd === "download_update").args, { url: DEMANDING.url });
    download.resolve("C:\\Temp\\Zorvelin-Update.exe");
    await page.getByText("安装程序已启动，请完成安装后重新打开澜岑。").waitFor();
    await finish(opened);
  });

  it("registers a new account and lands in the main layout", async () => {
    const opened = await openPage({
      check_for_updates: () => NO_UPDATE,
      email_send_code: () => true,
      email_register: (args) =>
        args.code === "246810" && args.password === "longpass1" ? { token: "fresh-token", user: USER } : refuse("注册失败：验证码错误"),
    });
    const { page, shell } = opened;
    await skipSplash(page);
    const dialog = page.getByRole("dialog", { name: "登录" });
    await dialog.getByRole("button", { name: "注册", exact: true }).first().click();
    const form = page.getByRole("dialog", { name: "注册" });
    await form.getByLabel("邮箱", { exact: true }).fill("  player@example.com ");
    await form.getByRole("button", { name: "发送验证码" }).click();
    await form.getByRole("button", { name: "60s" }).waitFor();
    await form.getByText("验证码已发送，30 分钟内有效。").waitFor();
    await form.getByLabel("邮箱验证码").fill("24a6810");
    assert.equal(await form.getByLabel("邮箱验证码").inputValue(), "246810");
    await form.getByLabel("密码", { exact: true }).fill("longpass1");
    await form.getByLabel("确认密码").fill("longpass1");
    await shoot(page, "register-dark");
    await form.locator("button[type=submit]").click();
    await page.getByRole("navigation", { name: "音频处理" }).waitFor();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    const register = shell.calls.find((call) => call.cmd === "email_register");
    assert.deepEqual(register.args, { email: "player@example.com", code: "246810", password: "longpass1" });
    assert.deepEqual(shell.calls.find((call) => call.cmd === "email_send_code").args, { email: "player@example.com" });
    assert.equal(await page.evaluate(() => localStorage.getItem("zorvelin.auth.token")), "fresh-token");
    await finish(opened);
  });

  it("signs out from the account dialog back to the gate", async () => {
    const opened = await openPage(signedInScenario({ auth_logout: () => refuse("退出登录失败：offline") }), {
      token: "good-token",
    });
    const { page, shell } = opened;
    await skipSplash(page);
    await page.getByRole("button", { name: "账户 player@example.com" }).click();
    const account = page.getByRole("dialog", { name: "账户" });
    await account.getByText("player@example.com").waitFor();
    // No field, no caret: the account view's overlay is blurred as every dialog's is;
    // the form's, with its focused field, only dimmed.
    const overlayBlur = () => page.locator(".auth-overlay").evaluate((el) => getComputedStyle(el).backdropFilter);
    assert.equal(await overlayBlur(), "blur(8px)");
    await account.getByRole("button", { name: "退出登录" }).click();
    await page.getByText("请先登录后使用澜岑").waitFor();
    const form = page.getByRole("dialog", { name: "登录" });
    await form.getByText("已退出登录。").waitFor();
    assert.equal(await overlayBlur(), "none");
    assert.equal(await page.getByRole("button", { name: "关闭", exact: true }).count(), 0);
    assert.deepEqual(shell.calls.find((call) => call.cmd === "auth_logout").args, { token: "good-token" });
    assert.equal(await page.evaluate(() => localStorage.getItem("zorvelin.auth.token")), null);
    await finish(opened);
  });

  it("shows announcements from the bell and keeps them read across a reload", async () => {
    // The toast's 10 s timer is held: a loaded machine may take longer to reach it.
    const opened = await openPage(signedInScenario({ get_announcements: () => ANNOUNCEMENTS }), {
      token: "good-token",
      heldTimeouts: [10_000],
    });
    const { page, shell } = opened;
    await skipSplash(page);
    const toast = page.getByRole("status");
    await toast.getByText("服务器维护").waitFor();
    await page.getByRole("button", { name: "公告，2 条未读" }).waitFor();
    await shoot(page, "announcement-toast-dark");
    await page.getByRole("button", { name: "公告，2 条未读" }).click();
    const panel = page.getByRole("dialog", { name: "公告" });
    await panel.getByText("新预设上线").waitFor();
    assert.equal(await panel.getByText("<b>不是标记</b>").isVisible(), true);
    assert.equal(await panel.locator("b").count(), 0);
    await page.getByRole("button", { name: "公告", exact: true }).waitFor();
    await settle(page);
    await shoot(page, "announcements-dark");
    await panel.getByRole("button", { name: "关闭公告列表" }).click();
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("zorvelin.announcements.read.v1"))), ["n1", "n2"]);

    await page.reload();
    await skipSplash(page);
    await page.getByRole("navigation", { name: "音频处理" }).waitFor();
    // The panel counts what the answer brought; a toast would have come with the same
    // answer, and it shows again once the panel is closed.
    await page.locator("button.title-bell").click();
    await panel.getByText("2 条", { exact: true }).waitFor();
    assert.equal(await panel.getByLabel("未读").count(), 0);
    await panel.getByRole("button", { name: "关闭公告列表" }).click();
    await panel.waitFor({ state: "detached" });
    assert.equal(await page.getByRole("status").count(), 0);
    assert.equal(await page.getByRole("button", { name: "公告", exact: true }).isVisible(), true);
    assert.equal(shell.commands().filter((cmd) => cmd === "get_announcements").length, 2);
    await finish(opened);
  });

  // The toast stands above the title bar only: the APO dialogs and the settings dialog
  // dim it with the rest of the page, and a click on their controls reaches them.
  it("keeps the announcement toast under the APO guide and the settings dialog", async () => {
    const opened = await openPage(
      signedInScenario({
        get_announcements: () => ANNOUNCEMENTS,
        zorvelin_apo_details: () => ({ installed: false, pre: false, post: false, mode: "" }),
      }),
      { token: "good-token", heldTimeouts: [10_000] },
    );
    const { page } = opened;
    await skipSplash(page);
    const toast = page.getByRole("status");
    await toast.getByText("服务器维护").waitFor();
    const guide = page.getByRole("dialog", { name: "先安装 Windows APO" });
    await guide.waitFor();
    assert.equal(await drawnOnTop(toast), false, "toast above the first-use guide");
    await guide.getByRole("button", { name: "稍后" }).click();
    await guide.waitFor({ state: "detached" });
    assert.equal(await drawnOnTop(toast), true, "toast under the page");

    await page.getByRole("button", { name: "设置", exact: true }).click();
    const settings = page.getByRole("dialog", { name: "设置" });
    const close = settings.getByRole("button", { name: "关闭设置" });
    await close.waitFor();
    assert.equal(await drawnOnTop(toast), false, "toast above the settings dialog");
    assert.equal(await drawnOnTop(close), true, "the settings dialog's close button is covered");
    await close.click();
    await settings.waitFor({ state: "detached" });
    await finish(opened);
  });

  it("window buttons and the drag region send their commands for the window main", async () => {
    const windowModule = builtModuleExporting("getCurrentWindow");
    const windowModuleRequests = [];
    const opened = await openPage(signedInScenario(), { token: "good-token" });
    const { page, shell } = opened;
    page.on("request", (request) => {
      if (new URL(request.url()).pathname === `/assets/${windowModule}`) windowModuleRequests.push(request.url());
    });
    await skipSplash(page);
    await page.getByRole("navigation", { name: "音频处理" }).waitFor();
    assert.deepEqual(windowModuleRequests, []);
    for (const name of ["最小化窗口", "最大化或还原窗口", "关闭窗口"]) await page.getByRole("button", { name }).click();
    const header = page.getByRole("banner");
    const box = await header.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    const windowCalls = () => shell.calls.filter((call) => call.cmd.startsWith("plugin:window|"));
    await until(() => windowCalls().length >= 6, "six window commands");
    assert.deepEqual(
      windowCalls().map((call) => [call.cmd, call.args]),
      [
        ["plugin:window|minimize", { label: "main" }],
        ["plugin:window|toggle_maximize", { label: "main" }],
        ["plugin:window|close", { label: "main" }],
        ["plugin:window|start_dragging", { label: "main" }],
        ["plugin:window|start_dragging", { label: "main" }],
        ["plugin:window|internal_toggle_maximize", { label: "main" }],
      ],
    );
    assert.equal(windowModuleRequests.length, 1);
    await finish(opened);
  });

  it("switches between the dark and the light theme and keeps the choice", async () => {
    // An idle engine on a machine with the cable and headphones: the main layout as a user first sees it.
    const quietEngine = {
      audio_engine_status: () => ({ running: false, captureDevice: null, renderDevice: null, error: null }),
      list_audio_devices: () => ({ inputs: ["CABLE Output (VB-Audio Virtual Cable)"], outputs: ["HyperX Cloud II"], defaultInput: null, defaultOutput: null }),
      zorvelin_apo_details: () => ({ installed: false, pre: false, post: false, mode: "" }),
    };
    const opened = await openPage(signedInScenario(quietEngine), {
      token: "good-token",
      storage: { "zorvelin.apo-guide.dismissed": "1" },
    });
    const { page, shell } = opened;
    await skipSplash(page);
    await page.getByRole("navigation", { name: "音频处理" }).waitFor();
    await page.getByRole("button", { name: "均衡器" }).click();
    await page.locator("[aria-current=page]", { hasText: "均衡器" }).waitFor();
    await until(() => shell.commands().includes("list_audio_devices"), "the device listing");
    await settle(page);
    await shoot(page, "main-dark");
    await page.getByRole("button", { name: "设置" }).click();
    const settings = page.getByRole("dialog", { name: "设置" });
    await settings.getByText(APP_VERSION).waitFor();
    await settle(page);
    await shoot(page, "settings-dark");
    await settings.getByRole("button", { name: "白天模式" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
    await shoot(page, "settings-light");
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    await shoot(page, "main-light");
    const canvasFilter = await page.locator(".app-canvas").evaluate((el) => getComputedStyle(el).filter);
    assert.equal(canvasFilter, "invert(1) hue-rotate(180deg)");
    await page.reload();
    await page.getByRole("navigation", { name: "音频处理" }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("zorvelin.theme")), "light");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
    await finish(opened);
  });

});
