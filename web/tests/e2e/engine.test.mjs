// The engine panel's link to the sound on the built page: devices, status, reconnect, APO.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finish, launchBrowser, openPage, settle, shoot, signedInScenario, skipSplash, storedSettings, until } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const DEVICES = {
  inputs: ["麦克风 (Realtek)", "CABLE Output (VB-Audio Virtual Cable)"],
  outputs: ["扬声器 (Realtek)", "HyperX Cloud II", "CABLE Input (VB-Audio Virtual Cable)"],
  defaultInput: "麦克风 (Realtek)",
  defaultOutput: "扬声器 (Realtek)",
};
const IDLE = { running: false, captureDevice: null, renderDevice: null, sampleRate: null, channels: null, error: null };
const RUNNING = {
  running: true,
  captureDevice: "CABLE Output (VB-Audio Virtual Cable)",
  renderDevice: "HyperX Cloud II",
  sampleRate: 48000,
  channels: 2,
  underruns: 1,
  overruns: 0,
  xruns: 0,
  driftDrops: 0,
  driftInserts: 0,
  bufferFrames: 960,
  resampleRatio: 1.0004,
  gainReductionDb: 2.34,
  error: null,
};
const FAILED = { ...RUNNING, running: false, error: "音频流错误：设备已断开" };

function engineScenario(state, extra = {}) {
  return signedInScenario({
    list_audio_devices: () => DEVICES,
    audio_engine_status: () => state.status,
    stop_audio_engine: () => IDLE,
    start_audio_engine: () => RUNNING,
    update_audio_engine: () => null,
    zorvelin_apo_details: () => state.apo,
    install_zorvelin_apo: () => {
      state.apo = { installed: true, pre: true, post: true, mode: "sfx" };
      return true;
    },
    set_apo_config: () => null,
    ...extra,
  });
}

const NOT_INSTALLED = { installed: false, pre: false, post: false, mode: "" };

describe("engine panel", () => {
  it("lists the devices and follows the scripted engine status", async () => {
    const state = { status: IDLE, apo: NOT_INSTALLED };
    const opened = await openPage(browser, engineScenario(state), {
      token: "good-token",
      storage: { "zorvelin.apo-guide.dismissed": "1" },
    });
    const { page } = opened;
    await skipSplash(page);
    const select = page.getByRole("combobox");
    await page.waitForFunction(() => document.querySelector(".output-select")?.value === "HyperX Cloud II");
    assert.deepEqual(await select.locator("option").allTextContents(), ["扬声器 (Realtek)", "HyperX Cloud II"]);
    assert.equal(await page.getByTestId("status-line").textContent(), "未启动");
    state.status = RUNNING;
    await page.getByText("48000 Hz · 2 ch · 欠载 1 / 溢出 0 · GR -2.3 dB · 缓冲 20 ms · 延迟约 32 ms · 速率 1.000x").waitFor();
    await settle(page);
    await shoot(page, "output-running-dark");
    await finish(opened);
  });

  it("reconnects a running engine after an error: stop, then start with the current settings", async () => {
    const state = { status: RUNNING, apo: NOT_INSTALLED };
    const opened = await openPage(browser, engineScenario(state), {
      token: "good-token",
      storage: { "zorvelin.apo-guide.dismissed": "1" },
    });
    const { page, shell } = opened;
    await skipSplash(page);
    await page.getByTestId("status-line").getByText(/48000 Hz/).waitFor();
    await page.waitForFunction(() => document.querySelector(".status-line.running") !== null);
    // A poll (not the first load) must see the engine running; the stand-in fixes each
    // answer when the call arrives, so a logged poll has already answered "running".
    const polls = () => shell.calls.filter((call) => call.cmd === "audio_engine_status").length;
    const seen = polls();
    await until(() => polls() > seen, "a poll of the running engine");
    state.status = FAILED;
    await page.getByText("音频流错误：设备已断开 正在自动重连…").waitFor();
    state.status = RUNNING;
    await until(() => shell.commands().includes("start_audio_engine"), "the restart");
    const tail = shell.calls.filter((call) => ["stop_audio_engine", "start_audio_engine"].includes(call.cmd));
    assert.deepEqual(tail.map((call) => call.cmd), ["stop_audio_engine", "start_audio_engine"]);
    assert.ok(tail[1].time - tail[0].time >= 0);
    const request = tail[1].args.request;
    assert.equal(request.captureDevice, RUNNING.captureDevice);
    assert.equal(request.renderDevice, RUNNING.renderDevice);
    assert.deepEqual(request.settings, await storedSettings(page));
    const failedAt = shell.calls.findLast((call) => call.cmd === "audio_engine_status" && call.time < tail[0].time);
    assert.ok(tail[0].time - failedAt.time >= 1100, "the restart waits about 1200 ms");
    // The reconnect message stays until the next poll replaces the panel's state.
    await finish(opened, { messageBox: true });
  });

  it("walks from the first-use guide to an installed APO that receives every change", async () => {
    const state = { status: IDLE, apo: NOT_INSTALLED };
    const opened = await openPage(browser, engineScenario(state), { token: "good-token" });
    const { page, shell } = opened;
    await skipSplash(page);
    const guide = page.getByRole("dialog", { name: "先安装 Windows APO" });
    await guide.waitFor();
    await settle(page);
    await shoot(page, "apo-guide-dark");
    await guide.getByRole("button", { name: "开始安装" }).click();
    const install = page.getByRole("dialog", { name: "Windows APO 安装" });
    await install.getByRole("option", { name: /HyperX Cloud II/ }).waitFor();
    await install.getByRole("button", { name: "安装到该设备" }).click();
    await install.getByRole("button", { name: "确定" }).waitFor();
    await settle(page);
    await shoot(page, "apo-installed-dialog-dark");
    assert.deepEqual(shell.calls.find((call) => call.cmd === "install_zorvelin_apo").args, { device: "HyperX Cloud II", mode: "auto" });
    await install.getByRole("button", { name: "确定" }).click();
    await page.getByText("APO 已接入 EQ、压缩器、噪声门和输出增益。").waitFor();
    await until(() => shell.commands().includes("set_apo_config"), "the first APO write");
    const first = shell.calls.filter((call) => call.cmd === "set_apo_config");
    assert.equal(first.length, 1);
    assert.deepEqual(first[0].args.settings, await storedSettings(page));

    await page.getByRole("button", { name: /^增益放大器/ }).click();
    const power = page.getByRole("switch", { name: "增益放大器电源" });
    await power.click();
    assert.equal(await power.getAttribute("aria-checked"), "true");
    await until(() => shell.commands().filter((c) => c === "set_apo_config").length >= 2, "the APO write of the change");
    const writes = shell.calls.filter((call) => call.cmd === "set_apo_config");
    assert.equal(writes.length, 2);
    assert.equal(writes[1].args.settings.outputGainEnabled, true);
    await page.getByRole("button", { name: /^输出路由/ }).click();
    await settle(page);
    await shoot(page, "output-apo-installed-dark");
    await finish(opened);
  });
});
