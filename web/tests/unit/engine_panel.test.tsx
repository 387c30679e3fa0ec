import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BANDS_15, ISO_31_BANDS, VARIABLE_BANDS } from "../../src/engine/eq_bands";
import { EnginePanel } from "../../src/engine/EnginePanel";
import { FILE_TOO_LARGE, MAX_EQ_FILE_BYTES } from "../../src/engine/eq_import";
import type { SectionId } from "../../src/frame/sections";
import { AUTH_CHANGED_EVENT } from "../../src/page/page_events";
import { deferred, flush, installFakeBridge } from "./fake_bridge";

const SETTINGS_KEY = "zorvelin.audio-engine.settings.v1";
const PRESETS_KEY = "zorvelin.audio-engine.presets.v1";
const PROFILES_KEY = "zorvelin.audio-engine.profiles.v1";

const stored = () => JSON.parse(window.localStorage.getItem(SETTINGS_KEY)!) as Record<string, unknown>;
const storedPresets = () => JSON.parse(window.localStorage.getItem(PRESETS_KEY)!) as { id: string; name: string }[];

function renderPanel(section: SectionId = "eq") {
  const onPowerStateChange = vi.fn();
  const view = render(
    <EnginePanel open embedded section={section} onPowerStateChange={onPowerStateChange} onClose={() => {}} />,
  );
  return {
    ...view,
    onPowerStateChange,
    show: (next: SectionId) =>
      view.rerender(
        <EnginePanel open embedded section={next} onPowerStateChange={onPowerStateChange} onClose={() => {}} />,
      ),
  };
}

const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const presetSelect = () => screen.getByRole("combobox") as HTMLSelectElement;

afterEach(() => vi.useRealTimers());

describe("equaliser section", () => {
  it("opens in the variable mode with 61 points and stores the settings at once", () => {
    renderPanel();
    expect(screen.getByText("可变频段均衡器")).toBeInTheDocument();
    expect(screen.getByTestId("curve-readout")).toHaveTextContent("可变 · 61 点 · ±12 dB");
    expect(stored().eqFrequencies).toEqual(VARIABLE_BANDS);
  });

  it("writes the profiles 180 ms after the last change", () => {
    vi.useFakeTimers();
    renderPanel();
    act(() => vi.advanceTimersByTime(179));
    expect(window.localStorage.getItem(PROFILES_KEY)).toBeNull();
    click("31 段");
    act(() => vi.advanceTimersByTime(179));
    expect(window.localStorage.getItem(PROFILES_KEY)).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(JSON.parse(window.localStorage.getItem(PROFILES_KEY)!)["31"].frequencies).toEqual(ISO_31_BANDS);
  });

  it("a mode switch shows the sliders and turns the equaliser on", () => {
    renderPanel();
    click("15 段");
    expect(screen.getByText("15 段图形均衡器")).toBeInTheDocument();
    expect(screen.getAllByRole("slider")).toHaveLength(15);
    expect(stored()).toMatchObject({ eqEnabled: true, eqFrequencies: BANDS_15 });
  });

  it("band sliders move by 0.5 dB with the arrow keys and stop at +12", () => {
    window.localStorage.setItem(
      PROFILES_KEY,
      JSON.stringify({ "15": { frequencies: BANDS_15, gains: [12, -2.83, ...new Array(13).fill(0)] } }),
    );
    renderPanel();
    click("15 段");
    const [first, second] = screen.getAllByRole("slider");
    expect(first).toHaveAccessibleName("25 Hz");
    fireEvent.keyDown(first, { key: "ArrowUp" });
    fireEvent.keyDown(second, { key: "ArrowDown" });
    fireEvent.keyDown(second, { key: "PageDown" });
    const gains = stored().eqGains as number[];
    expect(gains[0]).toBe(12);
    expect(gains[1]).toBe(-3.33);
  });

  it("reset puts the default curve on the current bands", () => {
    renderPanel();
    click("15 段");
    click("重置");
    expect(stored().eqGains).toEqual([-3, -2.8, -2.5, -2.2, -1.8, -1.5, -1.2, -0.6, 0.2, 1.1, 1.4, 1.1, 0.6, 0, -0.8]);
  });

  it("the power switch reads off and is disabled while neither engine nor APO runs", () => {
    window.localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({ eqGains: new Array(31).fill(0), preampDb: 0, eqEnabled: true }),
    );
    const { onPowerStateChange } = renderPanel();
    const power = screen.getByRole("switch", { name: "均衡器电源" });
    expect(power).toHaveAttribute("aria-checked", "false");
    expect(power).toHaveTextContent("关闭");
    fireEvent.click(power);
    expect(stored().eqEnabled).toBe(true);
    expect(onPowerStateChange).toHaveBeenLastCalledWith({
      output: false,
      eq: false,
      compressor: false,
      gain: false,
      analyzer: false,
    });
  });
});

describe("file import", () => {
  const choose = (text: string, name = "apo.txt") => {
    const input = screen.getByTestId("eq-file") as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File([text], name, { type: "text/plain" })] } });
    return input;
  };

  it("imports into the variable mode and says how many bands", async () => {
    renderPanel();
    click("31 段");
    choose("Filter 1: ON PK Fc 100 Hz Gain -3.0 dB Q 1.41\nFilter 2: ON LSC Fc 1000 Hz Gain 5 dB Q 0.7\n");
    expect(await screen.findByText("已从 apo.txt 导入 2 个频段")).toBeInTheDocument();
    expect(screen.getByText("可变频段均衡器")).toBeInTheDocument();
    // The settings are stored by an effect after the render that shows the message.
    await waitFor(() =>
      expect(stored()).toMatchObject({ eqEnabled: true, eqFrequencies: [100, 1000], eqGains: [-3, 5] }),
    );
    click("31 段");
    expect(stored().eqFrequencies).toEqual(ISO_31_BANDS);
  });

  it("refuses a file past the size limit without reading it, and takes one at the limit", async () => {
    renderPanel();
    const before = stored().eqGains;
    const pairs = "100 -3\n1000 5\n";
    const atLimit = pairs + "#".repeat(MAX_EQ_FILE_BYTES - pairs.length);
    const large = new File([atLimit + "#"], "large.txt", { type: "text/plain" });
    const read = vi.spyOn(large, "text");
    const input = screen.getByTestId("eq-file") as HTMLInputElement;
    fireEvent.change(input, { target: { files: [large] } });
    expect(await screen.findByText(FILE_TOO_LARGE)).toBeInTheDocument();
    expect(read).not.toHaveBeenCalled();
    expect(stored().eqGains).toEqual(before);
    await act(flush);
    expect(input.value).toBe("");

    choose(atLimit, "limit.txt");
    expect(await screen.findByText("已从 limit.txt 导入 2 个频段")).toBeInTheDocument();
  });

  it("shows a failure in the message box and keeps the curve", async () => {
    renderPanel();
    const before = stored().eqGains;
    const input = choose("hello\n", "notes.txt");
    expect(
      await screen.findByText("没有识别到频率/增益。支持 CSV（如 1000,-3.5）或 TXT（每行 频率 增益）。"),
    ).toBeInTheDocument();
    expect(screen.getByRole("alert")).not.toHaveTextContent("音频引擎只能在澜岑桌面版中启动。");
    expect(stored().eqGains).toEqual(before);
    await act(flush);
    expect(input.value).toBe("");
  });
});

describe("presets", () => {
  it("applying 无设置 switches to 15 flat bands with everything off", () => {
    renderPanel();
    fireEvent.change(presetSelect(), { target: { value: "builtin-none" } });
    expect(screen.getByText("15 段图形均衡器")).toBeInTheDocument();
    expect(screen.getByText("全部 EQ 参数归零，所有处理关闭")).toBeInTheDocument();
    expect(stored()).toMatchObject({
      eqGains: new Array(15).fill(0),
      eqEnabled: false,
      outputGainEnabled: false,
      limiterEnabled: true,
    });
    expect(screen.getByRole("button", { name: "删除" })).toBeDisabled();
  });

  it("any other change clears the selection", () => {
    renderPanel();
    fireEvent.change(presetSelect(), { target: { value: "builtin-delta-general-2" } });
    expect(presetSelect().value).toBe("builtin-delta-general-2");
    click("重置");
    expect(presetSelect().value).toBe("");
  });

  it("saves with a made-up name, selects it, and deletes a local one without the service", async () => {
    const bridge = installFakeBridge({ cloud_list_presets: () => [] });
    window.localStorage.setItem("zorvelin.auth.token", "tok");
    renderPanel();
    await act(flush);
    bridge.calls.length = 0;
    window.localStorage.removeItem("zorvelin.auth.token");
    click("保存当前");
    fireEvent.change(screen.getByPlaceholderText("新预设名称"), { target: { value: "  夜战 " } });
    click("保存当前");
    expect(storedPresets().map((p) => p.name)).toEqual(["自定义 1", "夜战"]);
    expect(presetSelect().selectedOptions[0].textContent).toBe("夜战");
    expect(screen.getByText("当前澜岑音频引擎设置")).toBeInTheDocument();
    click("删除");
    expect(storedPresets().map((p) => p.name)).toEqual(["自定义 1"]);
    expect(bridge.calls).toEqual([]);
  });

  it("a signed-in save uploads and the selection follows the cloud id", async () => {
    window.localStorage.setItem("zorvelin.auth.token", "tok");
    const bridge = installFakeBridge({
      cloud_list_presets: () => [],
      cloud_save_preset: () => ({ id: "c9", name: "x", payload: null }),
    });
    renderPanel();
    await act(flush);
    click("保存当前");
    await act(flush);
    const save = bridge.calls.find((c) => c.cmd === "cloud_save_preset")!;
    expect(save.args).toMatchObject({
      token: "tok",
      name: "自定义 1",
      payload: { name: "自定义 1", description: "当前澜岑音频引擎设置" },
    });
    expect((save.args.payload as { id: string }).id).toMatch(/^custom-\d+$/);
    expect(storedPresets()[0].id).toBe("cloud-c9");
    expect(presetSelect().value).toBe("cloud-c9");
    click("删除");
    await act(flush);
    // Picked out by name: the panel's status poll may come in between on a slow machine.
    expect(bridge.calls.filter((c) => c.cmd === "cloud_delete_preset")).toEqual([
      { cmd: "cloud_delete_preset", args: { token: "tok", id: "c9" } },
    ]);
  });

  it("a sync with cloud A, B and local B, C uploads only C, once even when asked twice", async () => {
    const good = { eqGains: [1, 2], eqFrequencies: [100, 1000], preampDb: 0 };
    window.localStorage.setItem("zorvelin.auth.token", "tok");
    window.localStorage.setItem(
      PRESETS_KEY,
      JSON.stringify([
        { id: "custom-1", name: "B", description: "", settings: good },
        { id: "custom-2", name: "C", description: "", settings: good },
      ]),
    );
    const list = deferred<unknown>();
    const bridge = installFakeBridge({
      cloud_list_presets: () => list.promise,
      cloud_save_preset: (args) => ({ id: `new-${String(args.name)}`, name: args.name, payload: args.payload }),
    });
    renderPanel();
    act(() => {
      window.dispatchEvent(new CustomEvent(AUTH_CHANGED_EVENT, { detail: null }));
    });
    expect(screen.getByText("正在同步云端预设…")).toBeInTheDocument();
    await act(async () =>
      list.resolve([
        { id: "a", name: "A", payload: { settings: good } },
        { id: "b", name: "B", payload: { description: "云上的 B", settings: good } },
      ]),
    );
    await act(flush);
    expect(bridge.commands().filter((cmd) => cmd.startsWith("cloud_"))).toEqual([
      "cloud_list_presets",
      "cloud_save_preset",
    ]);
    expect(bridge.calls.find((c) => c.cmd === "cloud_save_preset")!.args).toMatchObject({ token: "tok", name: "C" });
    expect(storedPresets().map((p) => [p.id, p.name])).toEqual([
      ["cloud-a", "A"],
      ["cloud-b", "B"],
      ["cloud-new-C", "C"],
    ]);
    expect(screen.queryByText("正在同步云端预设…")).toBeNull();
  });

  it("a failing sync shows its text and keeps the list", async () => {
    window.localStorage.setItem("zorvelin.auth.token", "tok");
    window.localStorage.setItem(
      PRESETS_KEY,
      JSON.stringify([
        {
          id: "custom-1",
          name: "B",
          description: "",
          settings: { eqGains: [1, 2], preampDb: 0, eqFrequencies: [1, 2] },
        },
      ]),
    );
    installFakeBridge({ cloud_list_presets: () => Promise.reject("获取云端预设失败：HTTP 401") });
    renderPanel();
    await act(flush);
    expect(screen.getByText("获取云端预设失败：HTTP 401")).toBeInTheDocument();
    expect(storedPresets().map((p) => p.id)).toEqual(["custom-1"]);
  });

  it("drops unreadable stored presets right after mounting", () => {
    window.localStorage.setItem(
      PRESETS_KEY,
      JSON.stringify([
        { id: "custom-1", name: 7, settings: { eqGains: [1, 2], preampDb: 0 } },
        { id: "custom-2", name: "one gain", settings: { eqGains: [1], preampDb: 0 } },
      ]),
    );
    renderPanel();
    expect(storedPresets()).toEqual([]);
  });
});

describe("processing sections", () => {
  const knob = (name: string) => screen.getByRole("slider", { name });

  it("compressor reset switches it on, the gate's leaves it, the gain's switches the gain on", () => {
    window.localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({
        eqGains: new Array(31).fill(0),
        preampDb: 0,
        compressorRatio: 9,
        gateEnabled: false,
        gateRangeDb: 30,
        outputGainEnabled: false,
        outputGainDb: 6,
      }),
    );
    const { show } = renderPanel("compressor");
    const [compressorReset, gateReset] = screen.getAllByRole("button", { name: "重置" });
    fireEvent.click(compressorReset);
    expect(stored()).toMatchObject({ compressorEnabled: true, compressorRatio: 4, compressorAttackMs: 0.255 });
    fireEvent.click(gateReset);
    expect(stored()).toMatchObject({ gateEnabled: false, gateRangeDb: 2.8 });
    show("gain");
    click("重置");
    expect(stored()).toMatchObject({ outputGainEnabled: true, outputGainDb: 0 });
  });

  it("恢复默认处理参数 turns everything off and keeps the curve", () => {
    const { show } = renderPanel("eq");
    click("15 段");
    const curve = stored().eqGains;
    show("output");
    click("恢复默认处理参数");
    expect(stored()).toMatchObject({
      eqEnabled: false,
      compressorEnabled: false,
      gateEnabled: false,
      outputGainEnabled: false,
      eqGains: curve,
    });
  });

  it("knobs: keys, wheel, right-click default and typed entry", () => {
    renderPanel("compressor");
    const threshold = knob("降低枪声 THRESHOLD");
    fireEvent.keyDown(threshold, { key: "ArrowUp" });
    expect(stored().compressorThresholdDb).toBe(-17.5);
    fireEvent.wheel(threshold, { deltaY: 100 });
    fireEvent.wheel(threshold, { deltaY: 100 });
    expect(stored().compressorThresholdDb).toBe(-18.5);
    fireEvent.contextMenu(threshold);
    expect(stored().compressorThresholdDb).toBe(-18);
    fireEvent.doubleClick(threshold);
    const entry = screen.getByRole("textbox", { name: "降低枪声 THRESHOLD 数值" }) as HTMLInputElement;
    expect(entry.value).toBe("-18");
    fireEvent.change(entry, { target: { value: "-99" } });
    fireEvent.keyDown(entry, { key: "Enter" });
    expect(stored().compressorThresholdDb).toBe(-60);
  });

  it("MIX shows percent and takes 50 as 0.5; Escape keeps the value", () => {
    renderPanel("compressor");
    fireEvent.click(screen.getAllByRole("button", { name: "高级设置" })[0]);
    const compressorBox = screen.getAllByRole("button", { name: "高级设置" })[0];
    expect(compressorBox).toHaveAttribute("aria-expanded", "true");
    const mix = knob("MIX");
    expect(within(mix.parentElement!).getByText("100 %")).toBeInTheDocument();
    fireEvent.doubleClick(mix);
    const entry = screen.getByRole("textbox", { name: "MIX 数值" });
    expect(entry).toHaveValue("100");
    fireEvent.change(entry, { target: { value: "50" } });
    fireEvent.keyDown(entry, { key: "Enter" });
    expect(stored().compressorMix).toBe(0.5);
    fireEvent.doubleClick(mix);
    fireEvent.change(screen.getByRole("textbox", { name: "MIX 数值" }), { target: { value: "10" } });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "MIX 数值" }), { key: "Escape" });
    expect(stored().compressorMix).toBe(0.5);
  });

  it("right-click on ATTACK snaps its default to the step grid", () => {
    renderPanel("compressor");
    fireEvent.click(screen.getAllByRole("button", { name: "高级设置" })[0]);
    fireEvent.contextMenu(knob("ATTACK"));
    expect(stored().compressorAttackMs).toBe(0.25);
  });

  it("keeps the advanced boxes open while moving between sections", () => {
    const { show } = renderPanel("compressor");
    fireEvent.click(screen.getAllByRole("button", { name: "高级设置" })[0]);
    show("gain");
    show("compressor");
    expect(screen.getAllByRole("button", { name: "高级设置" })[0]).toHaveAttribute("aria-expanded", "true");
  });
});

describe("panel frame", () => {
  it.each([
    ["output", "输出路由", "选择物理耳机并启动音频引擎，系统声音会自动进入处理链。"],
    ["eq", "图形均衡器", "15 段、31 段与任意可变频点，统一使用 APO GraphicEQ 算法。"],
    ["compressor", "压缩器", "提高脚步 降低枪声 降低环境风噪"],
    ["gain", "增益放大器", "控制最终输出总音量，不改变 EQ 曲线。"],
  ] as const)("section %s is titled %s", (section, title, subtitle) => {
    renderPanel(section);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(title);
    expect(screen.getByText(subtitle)).toBeInTheDocument();
    expect(screen.getByRole("region", { name: title })).toBeInTheDocument();
  });
});
