// Shaping the sound on the built page: the curve editor, sliders, knobs, file import, presets.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finish, launchBrowser, openPage, settle, shoot, signedInScenario, skipSplash, storedSettings } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const FOUR_POINTS = JSON.stringify({ custom: { frequencies: [20, 200, 2000, 20000], gains: [0, 0, 0, 0] } });

// Local storage follows a change right after React commits it.
function waitForStored(page, predicate, arg) {
  return page.waitForFunction(
    ([source, value]) => new Function("stored", "expected", `return (${source})(stored, expected)`)(
      JSON.parse(localStorage.getItem("zorvelin.audio-engine.settings.v1")),
      value,
    ),
    [predicate.toString(), arg],
  );
}

async function openEq(options = {}) {
  const opened = await openPage(browser, signedInScenario(), { token: "good-token", ...options });
  await skipSplash(opened.page);
  await opened.page.getByRole("button", { name: /^均衡器/ }).click();
  await opened.page.getByText("图形均衡器", { exact: true }).waitFor();
  await sectionLaidOut(opened.page);
  return opened;
}

// Lines above the plot come and go with answers from the shell: the APO's state,
// once known, enables the power switch and, with the equaliser off, adds the line
// saying so; the cloud sync's line goes when the sync ends. Both move the plot, so a
// point measured before them misses its node.
async function sectionLaidOut(page) {
  await page.locator('[role=switch][aria-label="均衡器电源"][aria-disabled="false"]').waitFor();
  await page.getByText("正在同步云端预设…").waitFor({ state: "detached" });
}

// Plot units to page pixels: the plot is drawn 720 × 220 units wide and high. Once the
// section's lines are in place, the plot is measured when it has come to rest: the
// same box over two animation frames.
async function plotPoint(page, x, y) {
  const box = await page.getByRole("img", { name: "EQ 曲线" }).evaluate(async (plot) => {
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    const read = () => JSON.stringify(plot.getBoundingClientRect());
    for (let last = read(); ; ) {
      await frame();
      await frame();
      const now = read();
      if (now === last) return JSON.parse(now);
      last = now;
    }
  });
  return { x: box.x + (x / 720) * box.width, y: box.y + (y / 220) * box.height };
}

describe("editors", () => {
  it("drags a node of the curve to a new frequency and gain", async () => {
    const opened = await openEq({ storage: { "zorvelin.audio-engine.profiles.v1": FOUR_POINTS } });
    const { page } = opened;
    // The node at 200 Hz sits a third of the way along the axis.
    const start = await plotPoint(page, 18 + 684 / 3, 102);
    const end = await plotPoint(page, 18 + 684 / 2, 14 + 176 / 4);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move((start.x + end.x) / 2, (start.y + end.y) / 2, { steps: 4 });
    await page.mouse.move(end.x, end.y, { steps: 4 });
    await page.mouse.up();
    await waitForStored(page, (stored) => stored.eqGains[1] === 6);
    const settings = await storedSettings(page);
    assert.equal(settings.eqFrequencies.length, 4);
    assert.ok(Math.abs(settings.eqFrequencies[1] - 632.5) < 15, `moved to ${settings.eqFrequencies[1]} Hz`);
    assert.equal(settings.eqGains[1], 6);
    assert.match(await page.getByTestId("curve-readout").textContent(), /Hz · \+6\.0 dB$/);
    await settle(page);
    await shoot(page, "curve-editor-dark");
    await finish(opened);
  });

  // Nodes of the starting curve stand about 10 px apart, so the pointer passes over
  // four neighbours on its way; only the node pressed may move, slowly or fast.
  for (const [pace, steps] of [["slowly", 40], ["fast", 1]]) {
    it(`drags a node of the starting curve across its neighbours ${pace}`, async () => {
      const opened = await openEq();
      const { page } = opened;
      await waitForStored(page, (stored) => stored.eqFrequencies.length === 61);
      const start = await storedSettings(page);
      const f = start.eqFrequencies;
      const xOf = (frequency) => 18 + (Math.log(frequency / f[0]) / Math.log(f[60] / f[0])) * 684;
      const yOf = (g) => 14 + ((12 - g) / 24) * 176;
      const pressed = f.reduce((best, frequency, i) => (Math.abs(Math.log(frequency / 200)) < Math.abs(Math.log(f[best] / 200)) ? i : best), 0);
      // Halfway between the fourth and the fifth neighbour above it, 6 dB up.
      const target = Math.sqrt(f[pressed + 4] * f[pressed + 5]);
      const from = await plotPoint(page, xOf(f[pressed]), yOf(start.eqGains[pressed]));
      const to = await plotPoint(page, xOf(target), yOf(6));
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(to.x, to.y, { steps });
      await page.mouse.up();
      const landed = (stored, expected) => stored.eqFrequencies.some((x, i) => Math.abs(Math.log(x / expected)) < 0.02 && stored.eqGains[i] === 6);
      await waitForStored(page, landed, target);
      const moved = await storedSettings(page);
      const pairs = (settings) => settings.eqFrequencies.map((x, i) => [x, settings.eqGains[i]]);
      const index = moved.eqFrequencies.findIndex((x, i) => Math.abs(Math.log(x / target)) < 0.02 && moved.eqGains[i] === 6);
      assert.equal(index, pressed + 4, `landed at ${moved.eqFrequencies[index]} Hz`);
      assert.deepEqual(pairs(moved).filter((_, i) => i !== index), pairs(start).filter((_, i) => i !== pressed));
      assert.match(await page.getByTestId("curve-readout").textContent(), /Hz · \+6\.0 dB$/);
      await finish(opened);
    });
  }

  it("adds a point with a double-click on empty space and removes it with a double-click on it", async () => {
    const opened = await openEq({ storage: { "zorvelin.audio-engine.profiles.v1": FOUR_POINTS } });
    const { page } = opened;
    const empty = await plotPoint(page, 18 + 684 / 2, 14 + 176 / 2 - 44);
    await page.mouse.dblclick(empty.x, empty.y);
    await waitForStored(page, (stored) => stored.eqFrequencies.length === 5);
    let settings = await storedSettings(page);
    assert.deepEqual([settings.eqFrequencies[0], settings.eqFrequencies[1], settings.eqFrequencies[3], settings.eqFrequencies[4]], [20, 200, 2000, 20000]);
    assert.equal(settings.eqGains[2], 6);
    await page.mouse.dblclick(empty.x, empty.y);
    await waitForStored(page, (stored) => stored.eqFrequencies.length === 4);
    settings = await storedSettings(page);
    assert.deepEqual(settings.eqFrequencies, [20, 200, 2000, 20000]);
    await finish(opened);
  });

  it("on the starting curve adds a point 10 dB above it and removes the node under a handle", async () => {
    const opened = await openEq();
    const { page } = opened;
    await waitForStored(page, (stored) => stored.eqFrequencies.length === 61);
    const start = await storedSettings(page);
    const lo = start.eqFrequencies[0];
    const hi = start.eqFrequencies[60];
    const xOf = (f) => 18 + ((Math.log(f) - Math.log(lo)) / (Math.log(hi) - Math.log(lo))) * 684;
    const yOf = (g) => 14 + ((12 - g) / 24) * 176;

    // Halfway between nodes 20 and 21 in log frequency the curve has the mean of their gains.
    const [f20, f21] = [start.eqFrequencies[20], start.eqFrequencies[21]];
    const middle = Math.sqrt(f20 * f21);
    const curveGain = (start.eqGains[20] + start.eqGains[21]) / 2;
    const above = await plotPoint(page, xOf(middle), yOf(curveGain + 10));
    await page.mouse.dblclick(above.x, above.y);
    await waitForStored(page, (stored) => stored.eqFrequencies.length === 62);
    const added = await storedSettings(page);
    const newIndex = added.eqFrequencies.findIndex((f) => !start.eqFrequencies.includes(f));
    assert.equal(newIndex, 21, `new point at ${added.eqFrequencies[newIndex]} Hz`);
    assert.ok(Math.abs(Math.log(added.eqFrequencies[21] / middle)) < Math.log(f21 / f20) / 4, `new point at ${added.eqFrequencies[21]} Hz`);
    assert.ok(Math.abs(added.eqGains[21] - (curveGain + 10)) <= 0.5, `new point at ${added.eqGains[21]} dB`);
    const others = (settings, skip) => settings.eqFrequencies.map((f, i) => [f, settings.eqGains[i]]).filter((_, i) => i !== skip);
    assert.deepEqual(others(added, 21), others(start, -1));

    // The node furthest from 0 dB inside the axis: its handle is drawn well off the 0 dB line.
    const interior = start.eqGains.map((g, i) => [Math.abs(g), i]).slice(1, 60);
    const [, node] = interior.reduce((best, entry) => (entry[0] > best[0] ? entry : best));
    const handle = await plotPoint(page, xOf(start.eqFrequencies[node]), yOf(start.eqGains[node]));
    await page.mouse.dblclick(handle.x, handle.y);
    await waitForStored(page, (stored) => stored.eqFrequencies.length === 61);
    const removed = await storedSettings(page);
    const gone = start.eqFrequencies[node];
    assert.deepEqual(others(removed, -1), others(added, -1).filter(([f]) => f !== gone));
    await finish(opened);
  });

  it("moves band sliders with the keyboard", async () => {
    const opened = await openEq();
    const { page } = opened;
    await page.getByRole("button", { name: "31 段" }).click();
    const slider = page.getByRole("slider", { name: "1k Hz", exact: true });
    const before = Number(await slider.getAttribute("aria-valuenow"));
    await slider.focus();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowDown");
    await waitForStored(page, (stored, expected) => stored.eqGains[17] === expected, before + 0.5);
    const settings = await storedSettings(page);
    assert.equal(settings.eqGains[17], before + 0.5);
    assert.equal(Number(await slider.getAttribute("aria-valuenow")), before + 0.5);
    await settle(page);
    await shoot(page, "band-sliders-dark");
    await finish(opened);
  });

  it("turns knobs by drag, wheel and typed entry", async () => {
    const opened = await openEq();
    const { page } = opened;
    await page.getByRole("button", { name: /^压缩器/ }).click();
    const knob = page.getByRole("slider", { name: "提高效果音 WET GAIN" });
    const box = await knob.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - 30, { steps: 3 });
    await page.mouse.up();
    // 30 px of a 180 px sweep over -24..36 dB.
    await waitForStored(page, (stored) => stored.compressorWetGainDb === 10);
    await page.mouse.wheel(0, -100);
    await waitForStored(page, (stored) => stored.compressorWetGainDb === 10.5);
    await knob.dblclick();
    const entry = page.getByRole("textbox", { name: "提高效果音 WET GAIN 数值" });
    await entry.fill("-6,5");
    await entry.press("Enter");
    await waitForStored(page, (stored) => stored.compressorWetGainDb === -6.5);
    await page.getByText("-6.5 dB").waitFor();
    await page.getByRole("button", { name: "高级设置" }).first().click();
    await settle(page);
    await shoot(page, "compressor-dark");
    await finish(opened);
  });

  it("imports an equaliser file through the file chooser", async () => {
    const opened = await openEq();
    const { page } = opened;
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入 CSV/TXT" }).click();
    await (await chooser).setFiles({
      name: "headphones.txt",
      mimeType: "text/plain",
      buffer: Buffer.from("Preamp: -6 dB\r\nFilter 1: ON PK Fc 100 Hz Gain -3.0 dB Q 1.41\r\nFilter 2: ON LSC Fc 1000 Hz Gain 5 dB Q 0.7\r\n"),
    });
    await page.getByText("已从 headphones.txt 导入 2 个频段").waitFor();
    await waitForStored(page, (stored) => stored.eqFrequencies.length === 2);
    const settings = await storedSettings(page);
    assert.deepEqual([settings.eqFrequencies, settings.eqGains, settings.eqEnabled], [[100, 1000], [-3, 5], true]);
    assert.equal(await page.getByTestId("curve-readout").textContent(), "可变 · 2 点 · ±12 dB");
    await finish(opened);
  });

  it("saves a preset, applies another, and finds and applies it again after a reload", async () => {
    const opened = await openEq();
    const { page } = opened;
    await page.getByRole("button", { name: "31 段" }).click();
    const slider = page.getByRole("slider", { name: "100 Hz", exact: true });
    const before = Number(await slider.getAttribute("aria-valuenow"));
    await slider.focus();
    for (let i = 0; i < 6; i++) await page.keyboard.press("ArrowUp");
    // 100 Hz is the eighth of the 31 bands.
    await waitForStored(page, (stored, expected) => stored.eqGains.length === 31 && Math.abs(stored.eqGains[7] - expected) < 0.01, before + 3);
    const saved = await storedSettings(page);
    await page.getByPlaceholder("新预设名称").fill("夜战");
    await page.getByRole("button", { name: "保存当前" }).click();
    await page.getByText("当前澜岑音频引擎设置").waitFor();
    await page.getByRole("combobox").selectOption({ label: "三角洲通用1" });
    await page.getByText("15 段 · 三角洲通用预设 1").waitFor();
    await waitForStored(page, (stored) => stored.eqGains.length === 15);
    assert.deepEqual((await storedSettings(page)).eqGains, [-2, -2, -1, -1, -1, 3, 3, 2, -2, -2, -1, 0, -1, -2, -2]);

    await page.reload();
    await skipSplash(page);
    await page.getByRole("button", { name: /^均衡器/ }).click();
    await page.getByRole("combobox").selectOption({ label: "夜战" });
    await page.getByText("31 段图形均衡器").waitFor();
    await waitForStored(page, (stored, expected) => stored.eqGains.join() === expected, saved.eqGains.join());
    const applied = await storedSettings(page);
    assert.deepEqual(applied.eqFrequencies, saved.eqFrequencies);
    assert.deepEqual(applied.eqGains, saved.eqGains);
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await settle(page);
    await shoot(page, "band-sliders-light");
    await finish(opened);
  });
});
