import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BANDS_15, VARIABLE_BANDS } from "../../src/eq/bands";
import { useEqModel } from "../../src/eq/use_eq_model";
import { EnginePanel } from "../../src/engine/EnginePanel";
import type { SectionId } from "../../src/frame/sections";
import { dispatchAuthChanged } from "../../src/page/page_events";
import { deferred, flush, installFakeBridge, type Route } from "./fake_bridge";

const SETTINGS_KEY = "zorvelin.audio-engine.settings.v1";
const PROFILES_KEY = "zorvelin.audio-engine.profiles.v1";
const PRESETS_KEY = "zorvelin.audio-engine.presets.v1";

const storedSettings = () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "null");
const storedPresets = () => JSON.parse(localStorage.getItem(PRESETS_KEY) ?? "null");
const select = () => screen.getByRole("combobox") as HTMLSelectElement;
const selectedText = () => select().selectedOptions[0].textContent;

function renderPanel(section: SectionId = "eq") {
  const view = render(<EnginePanel open embedded section={section} onPowerStateChange={() => {}} onClose={() => {}} />);
  const show = (next: SectionId) =>
    view.rerender(<EnginePanel open embedded section={next} onPowerStateChange={() => {}} onClose={() => {}} />);
  return { ...view, show };
}

async function chooseFile(name: string, text: string) {
  const input = screen.getByTestId("eq-file-input") as HTMLInputElement;
  const file = new File([text], name, { type: "text/plain" });
  await act(async () => {
    fireEvent.change(input, { target: { files: [file] } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    await flush();
  });
  return input;
}

afterEach(() => {
  vi.useRealTimers();
});

describe("the panel's settings", () => {
  it("opens in the variable mode with the stored settings written at once and the profiles 180 ms later", () => {
    vi.useFakeTimers();
    renderPanel();
    expect(screen.getByRole("button", { name: "可变" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByText("可变频段均衡器")).toBeInTheDocument();
    expect(storedSettings().eqFrequencies).toEqual(VARIABLE_BANDS);
    expect(localStorage.getItem(PROFILES_KEY)).toBeNull();
    act(() => vi.advanceTimersByTime(179));
    expect(localStorage.getItem(PROFILES_KEY)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "15 段" }));
    act(() => vi.advanceTimersByTime(179));
    expect(localStorage.getItem(PROFILES_KEY)).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(JSON.parse(localStorage.getItem(PROFILES_KEY) ?? "{}")["15"].frequencies).toEqual(BANDS_15);
    expect(storedSettings().eqFrequencies).toEqual(BANDS_15);
    expect(storedSettings().eqEnabled).toBe(true);
    expect(screen.getByText("15 段图形均衡器")).toBeInTheDocument();
    expect(screen.getAllByRole("slider")).toHaveLength(15);
  });

  it("keeps its state across sections", () => {
    const { show } = renderPanel("compressor");
    fireEvent.keyDown(screen.getByRole("slider", { name: "降低枪声 THRESHOLD" }), { key: "ArrowUp" });
    show("gain");
    show("compressor");
    expect(screen.getByRole("slider", { name: "降低枪声 THRESHOLD" })).toHaveAttribute("aria-valuenow", "-17.5");
    expect(storedSettings().compressorThresholdDb).toBe(-17.5);
  });

  it("restoring the processing defaults switches every block off and keeps the curve", () => {
    localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({ eqGains: [1, 2], eqFrequencies: [100, 1000], preampDb: 0, eqEnabled: true, gateEnabled: true, compressorRatio: 9, outputGainDb: 5 }),
    );
    renderPanel("output");
    const curve = storedSettings().eqGains;
    fireEvent.click(screen.getByRole("button", { name: "恢复默认处理参数" }));
    expect(storedSettings()).toMatchObject({ eqEnabled: false, gateEnabled: false, compressorRatio: 4, outputGainDb: 0, outputGainEnabled: false });
    expect(storedSettings().eqGains).toEqual(curve);
  });

  it("the equaliser switch is off and disabled without an engine or the APO, whatever the flag", () => {
    renderPanel();
    const power = screen.getByRole("switch", { name: "均衡器电源" });
    expect(power).toHaveTextContent("关闭");
    expect(power).toHaveAttribute("aria-disabled", "true");
    expect(screen.queryByText("均衡器电源已关闭，当前不会应用任何 EQ 曲线。")).toBeNull();
  });
});

describe("switching the mode while the engine runs", () => {
  it.each([
    { name: "sends the new settings at once", route: (() => null) as Route, message: undefined },
    { name: "shows a failure in the message box", route: (() => Promise.reject("音频引擎尚未启动")) as Route, message: "音频引擎尚未启动" },
  ])("$name", async ({ route, message }) => {
    const bridge = installFakeBridge({ update_audio_engine: route });
    const showPanelMessage = vi.fn();
    const { result } = renderHook(() => useEqModel({ engineRunning: true, showPanelMessage }));
    act(() => result.current.switchEqMode("31"));
    await act(flush);
    expect(bridge.calls).toEqual([{ cmd: "update_audio_engine", args: { settings: result.current.settings } }]);
    expect(result.current.settings.eqFrequencies).toHaveLength(31);
    if (message) expect(showPanelMessage).toHaveBeenCalledWith(message);
    else expect(showPanelMessage).not.toHaveBeenCalled();
    act(() => result.current.switchEqMode("31"));
    expect(bridge.calls).toHaveLength(1);
  });

  it("sends nothing while the engine is stopped", () => {
    const bridge = installFakeBridge({});
    const { result } = renderHook(() => useEqModel({ engineRunning: false, showPanelMessage: () => {} }));
    act(() => result.current.switchEqMode("15"));
    expect(bridge.calls).toEqual([]);
  });
});

describe("file import", () => {
  it("imports into the variable mode with its message; the same file again imports again", async () => {
    renderPanel();
    fireEvent.click(screen.getByRole("button", { name: "31 段" }));
    const input = await chooseFile("hd600.txt", "Preamp: -6 dB\nFilter 1: ON PK Fc 100 Hz Gain -3.0 dB Q 1.41\nFilter 2: ON LSC Fc 1000 Hz Gain 5 dB Q 0.7\n");
    expect(screen.getByText("已从 hd600.txt 导入 2 个频段")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "可变" })).toHaveAttribute("aria-pressed", "true");
    expect(storedSettings()).toMatchObject({ eqFrequencies: [100, 1000], eqGains: [-3, 5], eqEnabled: true, preampDb: 0 });
    expect(input.value).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "31 段" }));
    expect(screen.queryByText(/已从/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "可变" }));
    expect(storedSettings().eqFrequencies).toEqual([100, 1000]);
    await chooseFile("hd600.txt", "100 1\n200 2\n300 3\n");
    expect(screen.getByText("已从 hd600.txt 导入 3 个频段")).toBeInTheDocument();
  });

  it.each([
    ["a file without points", "hello\nworld", "没有识别到频率/增益。支持 CSV（如 1000,-3.5）或 TXT（每行 频率 增益）。"],
    ["a file with one usable point", "5 1\n100 2", "EQ 文件至少需要 2 个有效频段。"],
    ["a file with 300 points", Array.from({ length: 300 }, (_, i) => `${20 + i} 0`).join("\n"), "EQ 文件的有效频段超过 256 个，无法导入。"],
  ])("%s is refused in the message box and changes nothing", async (_name, text, message) => {
    renderPanel();
    const before = storedSettings();
    await chooseFile("bad.txt", text);
    expect(screen.getByRole("alert")).toHaveTextContent(message);
    expect(storedSettings()).toEqual(before);
  });
});

describe("presets in the panel", () => {
  it("applying a built-in preset switches to its mode; any edit clears the selection", () => {
    renderPanel();
    fireEvent.change(select(), { target: { value: "builtin-delta-general-2" } });
    expect(selectedText()).toBe("三角洲通用2");
    expect(screen.getByText("15 段 · 三角洲通用预设 2")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "15 段" })).toHaveAttribute("aria-pressed", "true");
    expect(storedSettings()).toMatchObject({ eqEnabled: true, outputGainEnabled: true, compressorEnabled: false, gateEnabled: false, compressorRatio: 4 });
    expect(storedSettings().eqGains).toEqual([-6, -4, -2, -1, 0, 1, 2, 3, 3, 2, -4, -5, -5, -6, -6]);
    expect(screen.getByRole("button", { name: "删除" })).toBeDisabled();
    fireEvent.keyDown(screen.getByRole("slider", { name: "1k Hz" }), { key: "ArrowUp" });
    expect(selectedText()).toBe("自定义 / 未选择");
    expect(storedSettings().eqGains[8]).toBe(3.5);
  });

  it("applying 无设置 turns every block off with fifteen zero gains", () => {
    renderPanel();
    fireEvent.change(select(), { target: { value: "builtin-none" } });
    expect(storedSettings()).toMatchObject({
      eqGains: Array(15).fill(0),
      eqEnabled: false,
      compressorEnabled: false,
      gateEnabled: false,
      outputGainEnabled: false,
      outputGainDb: 0,
      limiterEnabled: true,
      limiterCeilingDb: -1,
      preampDb: 0,
    });
  });

  it("saves and deletes local presets without the shell", () => {
    localStorage.setItem(
      PRESETS_KEY,
      JSON.stringify([
        { id: "custom-1", name: "One", settings: { eqGains: [1, 2], eqFrequencies: [100, 1000], preampDb: 0 } },
        { id: "custom-2", name: "Two", settings: { eqGains: [1, 2], eqFrequencies: [100, 1000], preampDb: 0 } },
        { id: "custom-3", name: 3, settings: {} },
      ]),
    );
    renderPanel();
    expect(storedPresets().map((p: { id: string }) => p.id)).toEqual(["custom-1", "custom-2"]);
    fireEvent.click(screen.getByRole("button", { name: "保存当前" }));
    expect(selectedText()).toBe("自定义 3");
    expect(storedPresets()[2]).toMatchObject({ name: "自定义 3", description: "当前澜岑音频引擎设置" });
    fireEvent.change(screen.getByRole("textbox", { name: "新预设名称" }), { target: { value: "  One  " } });
    fireEvent.click(screen.getByRole("button", { name: "保存当前" }));
    expect(storedPresets().map((p: { name: string }) => p.name)).toEqual(["One", "Two", "自定义 3", "One"]);
    expect(screen.getByRole("textbox", { name: "新预设名称" })).toHaveValue("");
    expect(screen.getByText("当前澜岑音频引擎设置")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "删除" }));
    expect(selectedText()).toBe("自定义 / 未选择");
    expect(storedPresets()).toHaveLength(3);
    fireEvent.change(select(), { target: { value: "custom-1" } });
    expect(storedSettings().eqFrequencies).toEqual([100, 1000]);
    expect(screen.getByRole("button", { name: "可变" })).toHaveAttribute("aria-pressed", "true");
  });
});

const cloudEntry = (id: string, name: string, gains = [1, 2]) => ({
  id,
  name,
  payload: { id: `custom-${id}`, name, description: `desc ${name}`, settings: { eqGains: gains, eqFrequencies: [100, 1000], preampDb: 0 } },
  createdAt: "",
  updatedAt: "",
});

describe("cloud presets in the panel", () => {
  const signedIn = () => localStorage.setItem("zorvelin.auth.token", "tok-1");

  it("syncs on mount: uploads the local presets the cloud lacks and lists the cloud's first", async () => {
    signedIn();
    localStorage.setItem(
      PRESETS_KEY,
      JSON.stringify([
        { id: "custom-1", name: "B", settings: { eqGains: [0, 0], eqFrequencies: [100, 1000], preampDb: 0 } },
        { id: "custom-2", name: "C", settings: { eqGains: [0, 0], eqFrequencies: [100, 1000], preampDb: 0 } },
      ]),
    );
    let saved = 0;
    const bridge = installFakeBridge({
      cloud_list_presets: () => [cloudEntry("a", "A"), cloudEntry("b", "B"), cloudEntry("bad", "Bad", [1]), { ...cloudEntry("t", "T"), payload: { settings: { eqGains: [1, 2], preampDb: 0, eqFrequencies: [100, 1000], compressorEnabled: "true" } } }],
      cloud_save_preset: (args) => ({ id: `srv-${++saved}`, name: args.name, payload: args.payload, createdAt: "", updatedAt: "" }),
    });
    renderPanel();
    await act(flush);
    expect(bridge.commands()).toEqual(["cloud_list_presets", "cloud_save_preset"]);
    expect(bridge.calls[1].args).toMatchObject({ token: "tok-1", name: "C", payload: { id: "custom-2", name: "C" } });
    expect(storedPresets().map((p: { id: string; name: string }) => [p.id, p.name])).toEqual([
      ["cloud-a", "A"],
      ["cloud-b", "B"],
      ["cloud-t", "T"],
      ["cloud-srv-1", "C"],
    ]);
    expect(storedPresets()[2].settings.compressorEnabled).toBe(true);
    expect(screen.getByText("有 1 个云端预设的设置无法读取，已跳过。")).toBeInTheDocument();
    fireEvent.change(select(), { target: { value: "cloud-a" } });
    expect(screen.getByText("desc A")).toBeInTheDocument();
  });

  it("runs one sync at a time: triggers while it waits join it and upload nothing twice", async () => {
    signedIn();
    localStorage.setItem(PRESETS_KEY, JSON.stringify([{ id: "custom-1", name: "Solo", settings: { eqGains: [0, 0], eqFrequencies: [100, 1000], preampDb: 0 } }]));
    const list = deferred<unknown>();
    let lists = 0;
    const bridge = installFakeBridge({
      cloud_list_presets: () => (++lists === 1 ? list.promise : [cloudEntry("s1", "Solo")]),
      cloud_save_preset: (args) => ({ id: "s1", name: args.name, payload: args.payload, createdAt: "", updatedAt: "" }),
    });
    renderPanel();
    await act(flush);
    expect(screen.getByText("正在同步云端预设…")).toBeInTheDocument();
    act(() => {
      dispatchAuthChanged(null);
      dispatchAuthChanged(null);
    });
    await act(async () => list.resolve([]));
    await act(flush);
    expect(bridge.commands()).toEqual(["cloud_list_presets", "cloud_save_preset"]);
    expect(storedPresets().map((p: { id: string }) => p.id)).toEqual(["cloud-s1"]);
    expect(screen.queryByText("正在同步云端预设…")).toBeNull();
    act(() => dispatchAuthChanged(null));
    await act(flush);
    expect(bridge.commands()).toEqual(["cloud_list_presets", "cloud_save_preset", "cloud_list_presets"]);
  });

  it("a failing list call shows its text and leaves the list as it was", async () => {
    signedIn();
    localStorage.setItem(PRESETS_KEY, JSON.stringify([{ id: "custom-1", name: "Keep", settings: { eqGains: [0, 0], eqFrequencies: [100, 1000], preampDb: 0 } }]));
    installFakeBridge({ cloud_list_presets: () => Promise.reject("读取云端预设失败：HTTP 401") });
    renderPanel();
    await act(flush);
    expect(screen.getByText("读取云端预设失败：HTTP 401")).toHaveClass("error");
    expect(storedPresets().map((p: { id: string }) => p.id)).toEqual(["custom-1"]);
  });

  it("a save uploads and takes the cloud id; deleting it deletes the cloud copy", async () => {
    signedIn();
    const bridge = installFakeBridge({
      cloud_list_presets: () => [],
      cloud_save_preset: (args) => ({ id: "n/1", name: args.name, payload: args.payload, createdAt: "", updatedAt: "" }),
      cloud_delete_preset: () => Promise.reject("删除云端预设失败：HTTP 500"),
    });
    renderPanel();
    await act(flush);
    fireEvent.change(screen.getByRole("textbox", { name: "新预设名称" }), { target: { value: "Night" } });
    fireEvent.click(screen.getByRole("button", { name: "保存当前" }));
    await act(flush);
    const save = bridge.calls.find((c) => c.cmd === "cloud_save_preset");
    expect(save?.args).toMatchObject({ token: "tok-1", name: "Night", payload: { name: "Night", description: "当前澜岑音频引擎设置" } });
    expect(String((save?.args.payload as { id: string }).id)).toMatch(/^custom-\d+$/);
    expect(select().value).toBe("cloud-n/1");
    expect(storedPresets()[0].id).toBe("cloud-n/1");
    fireEvent.click(screen.getByRole("button", { name: "删除" }));
    await act(flush);
    expect(bridge.calls.at(-1)).toEqual({ cmd: "cloud_delete_preset", args: { token: "tok-1", id: "n/1" } });
    expect(storedPresets()).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("deleting a custom- preset sends nothing; without a token a save stays local", async () => {
    const bridge = installFakeBridge({});
    renderPanel();
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "保存当前" }));
    fireEvent.click(screen.getByRole("button", { name: "删除" }));
    await act(flush);
    expect(bridge.calls).toEqual([]);
  });
});
