// The cloud sync beyond the plain merge: presets whose settings the reader refuses,
// and saves and deletes made while the sync waits for the service, which must not
// upload a preset twice, lose it, or bring it back.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { EnginePanel } from "../../src/engine/EnginePanel";
import { type CloudPreset, refusedCloudPreset } from "../../src/engine/presets";
import { deferred, type Deferred, flush, installFakeBridge } from "./fake_bridge";

const PRESETS_KEY = "zorvelin.audio-engine.presets.v1";
const GOOD = { eqGains: [1, 2], eqFrequencies: [100, 1000], preampDb: 0 };

const storedPresets = () => JSON.parse(window.localStorage.getItem(PRESETS_KEY)!) as { id: string; name: string }[];
const ids = () => storedPresets().map((p) => [p.id, p.name]);
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

function signedInWith(presets: { id: string; name: string }[]) {
  window.localStorage.setItem("zorvelin.auth.token", "tok");
  window.localStorage.setItem(
    PRESETS_KEY,
    JSON.stringify(presets.map((p) => ({ ...p, description: "", settings: GOOD }))),
  );
}

// Each upload answers only when the test says so, with the id "up-" + its number.
function uploads() {
  const pending: Deferred<unknown>[] = [];
  const names: string[] = [];
  return {
    names,
    route: (args: Record<string, unknown>) => {
      names.push(String(args.name));
      const answer = deferred<unknown>();
      pending.push(answer);
      return answer.promise;
    },
    async answer(index: number) {
      await act(async () => pending[index].resolve({ id: `up-${index + 1}`, name: names[index], payload: null }));
      await act(flush);
    },
  };
}

function renderPanel() {
  render(<EnginePanel open embedded section="eq" onPowerStateChange={() => {}} onClose={() => {}} />);
}

describe("cloud work while a sync waits", () => {
  it("a preset saved before the cloud list arrives is uploaded once, by its save", async () => {
    signedInWith([]);
    const list = deferred<unknown>();
    const up = uploads();
    installFakeBridge({ cloud_list_presets: () => list.promise, cloud_save_preset: up.route });
    renderPanel();
    await act(flush);
    fireEvent.change(screen.getByRole("textbox", { name: "新预设名称" }), { target: { value: "Night" } });
    click("保存当前");
    await act(async () => list.resolve([]));
    await act(flush);
    expect(up.names).toEqual(["Night"]);
    expect(ids()).toEqual([[expect.stringMatching(/^custom-/), "Night"]]);
    await up.answer(0);
    expect(ids()).toEqual([["cloud-up-1", "Night"]]);
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("cloud-up-1");
  });

  it("a save that answers while the sync uploads keeps its one cloud id", async () => {
    signedInWith([{ id: "custom-1", name: "Old" }]);
    const list = deferred<unknown>();
    const up = uploads();
    installFakeBridge({ cloud_list_presets: () => list.promise, cloud_save_preset: up.route });
    renderPanel();
    await act(flush);
    fireEvent.change(screen.getByRole("textbox", { name: "新预设名称" }), { target: { value: "Night" } });
    click("保存当前");
    await act(async () => list.resolve([]));
    await act(flush);
    // The sync now uploads Old (upload 2) while the save of Night (upload 1) is out.
    expect(up.names).toEqual(["Night", "Old"]);
    await up.answer(0);
    await up.answer(1);
    expect(ids()).toEqual([
      ["cloud-up-2", "Old"],
      ["cloud-up-1", "Night"],
    ]);
  });

  it("a preset deleted while its own upload is out loses its cloud copy too", async () => {
    signedInWith([]);
    const up = uploads();
    const bridge = installFakeBridge({
      cloud_list_presets: () => [],
      cloud_save_preset: up.route,
      cloud_delete_preset: () => true,
    });
    renderPanel();
    await act(flush);
    click("保存当前");
    click("删除");
    await up.answer(0);
    // Picked out by name: the panel's status poll may come in between on a slow machine.
    expect(bridge.calls.filter((c) => c.cmd === "cloud_delete_preset")).toEqual([
      { cmd: "cloud_delete_preset", args: { token: "tok", id: "up-1" } },
    ]);
    expect(storedPresets()).toEqual([]);
  });

  it("a preset deleted while the sync waits stays deleted", async () => {
    signedInWith([
      { id: "cloud-b", name: "B" },
      { id: "custom-2", name: "Mine" },
    ]);
    const list = deferred<unknown>();
    const bridge = installFakeBridge({
      cloud_list_presets: () => list.promise,
      cloud_save_preset: (args) => ({ id: "m", name: args.name, payload: null }),
      cloud_delete_preset: () => true,
    });
    renderPanel();
    await act(flush);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "cloud-b" } });
    click("删除");
    await act(async () => list.resolve([{ id: "b", name: "B", payload: { settings: GOOD } }]));
    await act(flush);
    expect(bridge.calls.find((c) => c.cmd === "cloud_delete_preset")?.args).toEqual({ token: "tok", id: "b" });
    expect(ids()).toEqual([["cloud-m", "Mine"]]);
  });
});

describe("cloud presets the settings reader refuses", () => {
  const entry = (payload: unknown): CloudPreset => ({ id: "1", name: "X", payload });

  it.each([
    ["a readable preset", { settings: GOOD }, false],
    ["settings at the payload's top", { ...GOOD }, false],
    [
      "a flag written as text, which the reader turns into a boolean",
      { settings: { ...GOOD, compressorEnabled: "true" } },
      false,
    ],
    ["a null payload, which carries no curve", null, false],
    ["a payload without gains", { settings: { preampDb: 0 } }, false],
    ["a gain written as text", { settings: { ...GOOD, eqGains: [1, "2"] } }, true],
    ["a single band", { settings: { ...GOOD, eqGains: [1], eqFrequencies: [100] } }, true],
    ["more bands than the engine takes", { settings: { eqGains: Array(257).fill(0), preampDb: 0 } }, true],
    ["no preamp", { settings: { eqGains: [1, 2], eqFrequencies: [100, 1000] } }, true],
  ])("%s → refused %s", (_name, payload, refused) => {
    expect(refusedCloudPreset(entry(payload))).toBe(refused);
  });

  it("are left out with a note, and a wrongly typed flag arrives as a boolean", async () => {
    signedInWith([]);
    installFakeBridge({
      cloud_list_presets: () => [
        { id: "ok", name: "Fine", payload: { settings: { ...GOOD, gateEnabled: "true", compressorRatio: "4" } } },
        { id: "long", name: "Long", payload: { settings: { eqGains: Array(300).fill(0), preampDb: 0 } } },
        { id: "text", name: "Text", payload: { settings: { ...GOOD, eqGains: ["1", "2"] } } },
        { id: "empty", name: "Empty", payload: null },
      ],
    });
    renderPanel();
    await act(flush);
    expect(ids()).toEqual([["cloud-ok", "Fine"]]);
    const fine = (storedPresets()[0] as unknown as { settings: Record<string, unknown> }).settings;
    expect([fine.gateEnabled, fine.compressorRatio]).toEqual([true, 4]);
    expect(screen.getByText("有 2 个云端预设的设置无法读取，已跳过。")).toBeInTheDocument();
  });
});
