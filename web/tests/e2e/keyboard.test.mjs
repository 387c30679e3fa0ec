// What only a real browser shows: its own form checks, keyboard focus in the modal
// dialogs, and the focus rings of the fields.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finish, launchBrowser, NO_UPDATE, openPage, signedInScenario, skipSplash, until, USER } from "./harness.mjs";
import { refuse } from "./stand_in.mjs";
import { APP_VERSION } from "../shell_fixture.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Where the keyboard focus is: the accessible name of the focused element and
// the name of the dialog that holds it, if any.
const focusState = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const dialog = el?.closest("[role=dialog]");
    return { name: el?.getAttribute("aria-label") ?? el?.textContent?.trim() ?? "", dialog: dialog?.getAttribute("aria-label") ?? null };
  });

// Tab and Shift+Tab, each more often than the dialog has controls, never leave it.
async function assertFocusStaysIn(page, dialogName) {
  assert.equal((await focusState(page)).dialog, dialogName, "focus moved into the dialog");
  for (const key of ["Tab", "Shift+Tab"]) {
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press(key);
      const state = await focusState(page);
      assert.equal(state.dialog, dialogName, `${key} ${i + 1} reached ${state.name}`);
    }
  }
}

// Focus reached by the keyboard, so the field shows what a keyboard user sees.
async function keyboardFocus(page, locator) {
  await locator.focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  assert.equal(await locator.evaluate((el) => el === document.activeElement), true);
}

const focusRing = (locator) =>
  locator.evaluate((el) => {
    const style = getComputedStyle(el);
    return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} ${style.outlineOffset}`;
  });

const INSTALLED = { installed: true, pre: true, post: true, mode: "sfx" };
const MISSING = { installed: false, pre: false, post: false, mode: "" };

describe("forms and keyboard", () => {
  it("sends any non-empty address to the service and shows only the page's own message", async () => {
    const opened = await openPage(browser, {
      check_for_updates: () => NO_UPDATE,
      email_login: () => refuse("登录失败：邮箱或密码错误"),
      email_send_code: () => refuse("发送验证码失败：邮箱格式不正确"),
      email_register: () => refuse("注册失败：邮箱格式不正确"),
    });
    const { page, shell } = opened;
    await skipSplash(page);
    const login = page.getByRole("dialog", { name: "登录" });
    await login.getByLabel("邮箱", { exact: true }).fill("player");
    await login.getByLabel("密码", { exact: true }).fill("secret-1");
    await login.getByRole("button", { name: "登录", exact: true }).last().click();
    await login.getByText("登录失败：邮箱或密码错误").waitFor();
    assert.deepEqual(shell.calls.find((call) => call.cmd === "email_login").args, { email: "player", password: "secret-1" });

    await login.getByRole("button", { name: "注册", exact: true }).click();
    const register = page.getByRole("dialog", { name: "注册" });
    await register.getByRole("button", { name: "发送验证码" }).click();
    await register.getByText("发送验证码失败：邮箱格式不正确").waitFor();
    await register.getByLabel("邮箱验证码").fill("123456");
    await register.getByLabel("密码", { exact: true }).fill("longpass1");
    await register.getByLabel("确认密码").fill("longpass1");
    await register.locator("button[type=submit]").click();
    await register.getByText("注册失败：邮箱格式不正确").waitFor();
    assert.deepEqual(shell.calls.find((call) => call.cmd === "email_send_code").args, { email: "player" });
    assert.deepEqual(shell.calls.find((call) => call.cmd === "email_register").args, { email: "player", code: "123456", password: "longpass1" });
    // The browser's own check of the field is off, so it has nothing to say either.
    assert.equal(await register.locator("form").evaluate((form) => form.noValidate), true);
    await finish(opened);
  });

  it("keeps the focus inside the settings and the account dialog and gives it back on closing", async () => {
    const opened = await openPage(browser, signedInScenario(), { token: "good-token" });
    const { page } = opened;
    await skipSplash(page);
    await page.getByRole("navigation", { name: "音频处理" }).waitFor();

    const settingsButton = page.getByRole("button", { name: "设置", exact: true });
    await settingsButton.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "设置" }).getByText(APP_VERSION).waitFor();
    await assertFocusStaysIn(page, "设置");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "设置" }).waitFor({ state: "detached" });
    assert.deepEqual(await focusState(page), { name: "设置", dialog: null });
    await settingsButton.press("Enter");
    await page.getByRole("button", { name: "关闭设置" }).click();
    await page.getByRole("dialog", { name: "设置" }).waitFor({ state: "detached" });
    assert.deepEqual(await focusState(page), { name: "设置", dialog: null });

    const accountButton = page.getByRole("button", { name: `账户 ${USER.email}` });
    await accountButton.focus();
    await page.keyboard.press("Enter");
    const account = page.getByRole("dialog", { name: "账户" });
    await account.getByText("当前账号").waitFor();
    await assertFocusStaysIn(page, "账户");
    // The account dialog does not close on Escape.
    await page.keyboard.press("Escape");
    assert.equal((await focusState(page)).dialog, "账户");
    await account.getByRole("button", { name: "关闭", exact: true }).click();
    await account.waitFor({ state: "detached" });
    assert.deepEqual(await focusState(page), { name: `账户 ${USER.email}`, dialog: null });
    await finish(opened);
  });

  it("keeps the focus inside the APO guide and the install dialog", async () => {
    const state = { apo: MISSING };
    const opened = await openPage(browser, signedInScenario({ zorvelin_apo_details: () => state.apo }), { token: "good-token" });
    const { page } = opened;
    await skipSplash(page);
    const guide = page.getByRole("dialog", { name: "先安装 Windows APO" });
    await guide.waitFor();
    await assertFocusStaysIn(page, "先安装 Windows APO");
    // Neither closes on Escape.
    await page.keyboard.press("Escape");
    assert.equal((await focusState(page)).dialog, "先安装 Windows APO");
    await guide.getByRole("button", { name: "稍后" }).click();
    await guide.waitFor({ state: "detached" });

    const troubleshoot = page.getByRole("button", { name: "设备选择 / 故障排除" });
    await troubleshoot.focus();
    await page.keyboard.press("Enter");
    const install = page.getByRole("dialog", { name: "Windows APO 安装" });
    await install.getByRole("option", { name: /HyperX Cloud II/ }).waitFor();
    await assertFocusStaysIn(page, "Windows APO 安装");
    await page.keyboard.press("Escape");
    assert.equal((await focusState(page)).dialog, "Windows APO 安装");
    await install.getByRole("button", { name: "取消" }).click();
    await install.waitFor({ state: "detached" });
    assert.deepEqual(await focusState(page), { name: "设备选择 / 故障排除", dialog: null });
    await finish(opened);
  });

  // A control that goes away or turns disabled under the focus hands it on; the body
  // never keeps it.
  it("hands the focus on after 发送验证码 and after a press on a dialog's dimmed area", async () => {
    const opened = await openPage(browser, signedInScenario({ email_send_code: () => null, email_register: () => ({ token: "good-token", user: USER }) }));
    const { page } = opened;
    await skipSplash(page);
    const login = page.getByRole("dialog", { name: "登录" });
    await login.getByRole("button", { name: "注册", exact: true }).click();
    const register = page.getByRole("dialog", { name: "注册" });
    await register.getByLabel("邮箱", { exact: true }).fill("player@example.com");
    const send = register.getByRole("button", { name: "发送验证码" });
    await send.focus();
    await page.keyboard.press("Enter");
    await register.getByText("验证码已发送，30 分钟内有效。").waitFor();
    assert.equal(await register.getByRole("button", { name: /^\d+s$/ }).isDisabled(), true);
    assert.deepEqual(await focusState(page), { name: "", dialog: "注册" });
    assert.equal(await register.getByLabel("邮箱验证码").evaluate((el) => el === document.activeElement), true);
    await page.keyboard.type("123456");
    await register.getByLabel("密码", { exact: true }).fill("longpass1");
    await register.getByLabel("确认密码").fill("longpass1");
    await register.locator("button[type=submit]").click();
    await page.getByRole("navigation", { name: "音频处理" }).waitFor();
    await register.waitFor({ state: "detached" });

    // The press lands on the dimmed area beside the panel, as a user's mouse would.
    for (const [opener, dialogName] of [
      [page.getByRole("button", { name: "设置", exact: true }), "设置"],
      [page.getByRole("button", { name: `账户 ${USER.email}` }), "账户"],
    ]) {
      await opener.focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: dialogName });
      await dialog.waitFor();
      const box = await dialog.boundingBox();
      await page.mouse.click(box.x / 2, box.y + box.height / 2);
      await dialog.waitFor({ state: "detached" });
      assert.equal(await opener.evaluate((el) => el === document.activeElement), true, `focus after the press beside ${dialogName}`);
    }
    await finish(opened);
  });

  it("hands the focus on after 稍后 in the first-use guide and after 删除 in the preset row", async () => {
    const scenario = signedInScenario({ zorvelin_apo_details: () => MISSING, cloud_delete_preset: () => null });
    const opened = await openPage(browser, scenario, { token: "good-token" });
    const { page } = opened;
    await skipSplash(page);
    // The guide opens by itself at start, so no control of the page opened it: the
    // card's button that starts the install later takes the focus.
    const guide = page.getByRole("dialog", { name: "先安装 Windows APO" });
    await guide.getByRole("button", { name: "稍后" }).click();
    await guide.waitFor({ state: "detached" });
    assert.deepEqual(await focusState(page), { name: "安装 APO", dialog: null });

    await page.getByRole("button", { name: /^均衡器/ }).click();
    const name = page.getByRole("textbox", { name: "新预设名称" });
    for (const preset of ["夜战", "脚步"]) {
      await name.fill(preset);
      await page.getByRole("button", { name: "保存当前" }).click();
      await page.locator(".preset-select").evaluate((el, wanted) => el.selectedOptions[0]?.text === wanted || Promise.reject(new Error(el.value)), preset);
    }
    const remove = page.getByRole("button", { name: "删除" });
    // With presets of the user's own left, the list takes the focus to pick the next
    // one; with none left, the name field, to save a new one.
    for (const [preset, next] of [
      ["夜战", "preset-select"],
      ["脚步", "preset-name"],
    ]) {
      await page.locator(".preset-select").selectOption({ label: preset });
      await remove.focus();
      await page.keyboard.press("Enter");
      await page.locator(".preset-select option", { hasText: preset }).waitFor({ state: "detached" });
      assert.equal(await remove.isDisabled(), true);
      assert.equal(await page.evaluate(() => document.activeElement?.className), next, `focus after deleting ${preset}`);
    }
    await finish(opened);
  });

  it("keeps the focus in the install dialog when the guide opens behind it, and gives it to the guide after", async () => {
    const scenario = signedInScenario({
      list_audio_devices: () => ({
        inputs: ["CABLE Output (VB-Audio Virtual Cable)"],
        outputs: ["HyperX Cloud II", "Speakers"],
        defaultInput: null,
        defaultOutput: "HyperX Cloud II",
      }),
      zorvelin_apo_details: (args) => (args.device === "Speakers" ? MISSING : INSTALLED),
    });
    const opened = await openPage(browser, scenario, { token: "good-token" });
    const { page } = opened;
    await skipSplash(page);
    await page.getByText("APO 已接入 EQ、压缩器、噪声门和输出增益。").waitFor();
    await page.getByRole("button", { name: "设备选择 / 故障排除" }).click();
    const install = page.getByRole("dialog", { name: "Windows APO 安装" });
    const speakers = install.getByRole("option", { name: /Speakers/ });
    await speakers.focus();
    await page.keyboard.press("Enter");
    const guide = page.getByRole("dialog", { name: "先安装 Windows APO" });
    await guide.waitFor();
    await install.getByText("未安装").first().waitFor();
    assert.deepEqual(await focusState(page), { name: "Speakers当前", dialog: "Windows APO 安装" });
    await assertFocusStaysIn(page, "Windows APO 安装");
    await install.getByRole("button", { name: "取消" }).click();
    await install.waitFor({ state: "detached" });
    assert.equal((await focusState(page)).dialog, "先安装 Windows APO");
    await finish(opened);
  });

  it("shows the knobs' focus ring on the preset select, the new-preset name and the output select", async () => {
    const opened = await openPage(browser, signedInScenario({ zorvelin_apo_details: () => INSTALLED }), { token: "good-token" });
    const { page, shell } = opened;
    await skipSplash(page);
    await until(() => shell.commands().includes("zorvelin_apo_details"), "the APO state");

    await page.getByRole("button", { name: /^压缩器/ }).click();
    const knob = page.getByRole("slider", { name: "提高效果音 WET GAIN" });
    await keyboardFocus(page, knob);
    const ring = await focusRing(knob);
    assert.match(ring, /^solid /);

    await page.getByRole("button", { name: /^均衡器/ }).click();
    for (const field of [page.locator(".preset-select"), page.getByRole("textbox", { name: "新预设名称" })]) {
      await keyboardFocus(page, field);
      assert.equal(await focusRing(field), ring);
    }
    await page.getByRole("button", { name: /^输出路由/ }).click();
    const output = page.locator(".output-select");
    await page.waitForFunction(() => document.querySelector(".output-select")?.value === "HyperX Cloud II");
    await keyboardFocus(page, output);
    assert.equal(await focusRing(output), ring);
    await finish(opened);
  });
});
