// Cloud presets on the built page: the sync when the panel opens, a save made while
// it waits, a cloud preset whose settings cannot be read, and the list after a reload.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finish, launchBrowser, openPage, settle, shoot, signedInScenario, skipSplash, storedSettings } from "./harness.mjs";
import { deferred } from "./stand_in.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const CURVE = { eqGains: [-4, 3], eqFrequencies: [100, 1000], preampDb: 0 };
// A quiet machine: the cable and one pair of headphones, no engine started, no APO.
const QUIET = {
  list_audio_devices: () => ({ inputs: ["CABLE Output (VB-Audio Virtual Cable)"], outputs: ["耳机 (USB)"], defaultInput: null, defaultOutput: "耳机 (USB)" }),
  audio_engine_status: () => ({ running: false, captureDevice: null, renderDevice: null, sampleRate: null, channels: null, error: null }),
  zorvelin_apo_details: () => ({ installed: false, pre: false, post: false, mode: "" }),
};
const MINE = JSON.stringify([{ id: "custom-1", name: "我的", description: "", settings: { ...CURVE, eqGains: [1, 1] } }]);

describe("cloud presets", () => {
  it("syncs on opening, uploads each local preset once, skips an unreadable one and keeps the list across a reload", async () => {
    const firstList = deferred();
    const cloud = [
      { id: "a", name: "云端 A", payload: { description: "来自另一台电脑", settings: CURVE }, createdAt: "", updatedAt: "" },
      { id: "long", name: "太长", payload: { settings: { eqGains: new Array(300).fill(0), preampDb: 0 } }, createdAt: "", updatedAt: "" },
    ];
    let lists = 0;
    let uploads = 0;
    const scenario = signedInScenario({
      ...QUIET,
      cloud_list_presets: () => (++lists === 1 ? firstList.promise : cloud),
      cloud_save_preset: (args) => {
        const stored = { id: `up-${++uploads}`, name: args.name, payload: args.payload, createdAt: "", updatedAt: "" };
        cloud.push(stored);
        return stored;
      },
    });
    const opened = await openPage(browser, scenario, {
      token: "good-token",
      storage: { "zorvelin.audio-engine.presets.v1": MINE, "zorvelin.apo-guide.dismissed": "1" },
    });
    const { page, shell } = opened;
    await skipSplash(page);
    await page.getByRole("button", { name: /^均衡器/ }).click();
    await page.getByText("正在同步云端预设…").waitFor();

    // Saved while the sync still waits for the cloud list.
    await page.getByPlaceholder("新预设名称").fill("夜战");
    await page.getByRole("button", { name: "保存当前" }).click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("zorvelin.audio-engine.presets.v1")).some((p) => p.id === "cloud-up-1"));
    firstList.resolve(cloud.slice(0, 2));
    await page.getByText("有 1 个云端预设的设置无法读取，已跳过。").waitFor();
    await page.getByText("正在同步云端预设…").waitFor({ state: "detached" });

    const saves = shell.calls.filter((call) => call.cmd === "cloud_save_preset").map((call) => call.args.name);
    assert.deepEqual(saves, ["夜战", "我的"]);
    const options = await page.getByRole("combobox").locator("option").allTextContents();
    assert.deepEqual(options.slice(7), ["云端 A", "我的", "夜战"]);
    assert.equal(await page.getByRole("combobox").inputValue(), "cloud-up-1");

    await page.getByRole("combobox").selectOption({ label: "云端 A" });
    await page.getByText("来自另一台电脑").waitFor();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("zorvelin.audio-engine.settings.v1")).eqGains.join() === "-4,3");
    assert.deepEqual((await storedSettings(page)).eqGains, [-4, 3]);
    await settle(page);
    await shoot(page, "cloud-presets-dark");

    await page.reload();
    await skipSplash(page);
    await page.getByRole("button", { name: /^均衡器/ }).click();
    await page.getByText("有 1 个云端预设的设置无法读取，已跳过。").waitFor();
    const reloaded = await page.getByRole("combobox").locator("option").allTextContents();
    assert.deepEqual(reloaded.slice(7), ["云端 A", "夜战", "我的"]);
    assert.equal(shell.calls.filter((call) => call.cmd === "cloud_save_preset").length, 2);
    await finish(opened);
  });
});
