import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EnginePanel } from "../../src/engine/EnginePanel";
import type { SectionId } from "../../src/frame/sections";
import { installFakeBridge, type Route } from "./fake_bridge";

const DEVICES = {
  inputs: ["Microphone", "CABLE Output (VB-Audio Virtual Cable)"],
  outputs: ["Speakers", "HyperX Cloud II", "CABLE Input (VB-Audio Virtual Cable)"],
  defaultInput: null,
  defaultOutput: "Speakers",
};
const IDLE = { running: false, captureDevice: null, renderDevice: null, error: null };
const RUNNING = {
  running: true,
  captureDevice: "CABLE Output (VB-Audio Virtual Cable)",
  renderDevice: "HyperX Cloud II",
  sampleRate: 48000,
  channels: 2,
  bufferFrames: 480,
  resampleRatio: 1,
};
const FAILED = { ...RUNNING, running: false, error: "音频流错误：设备已移除" };
const NOT_INSTALLED = { installed: false, pre: false, post: false, mode: "" };
const INSTALLED = { installed: true, pre: true, post: false, mode: "sfx" };

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function renderPanel(routes: Record<string, Route>, section: SectionId = "output") {
  const bridge = installFakeBridge({
    list_audio_devices: () => DEVICES,
    audio_engine_status: () => IDLE,
    zorvelin_apo_details: () => NOT_INSTALLED,
    cloud_list_presets: () => [],
    ...routes,
  });
  const onPowerStateChange = vi.fn();
  const view = render(
    <EnginePanel open embedded section={section} onPowerStateChange={onPowerStateChange} onClose={() => {}} />,
  );
  const show = (next: SectionId) =>
    view.rerender(
      <EnginePanel open embedded section={next} onPowerStateChange={onPowerStateChange} onClose={() => {}} />,
    );
  return {
    bridge,
    onPowerStateChange,
    show,
    view,
    count: (cmd: string) => bridge.commands().filter((c) => c === cmd).length,
  };
}

const message = () => screen.queryByRole("alert")?.querySelector(".panel-message-text")?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.setItem("zorvelin.apo-guide.dismissed", "1");
});
afterEach(() => vi.useRealTimers());

describe("first device load", () => {
  it("waits 1200 ms, lists the devices and chooses cable and HyperX", async () => {
    const { bridge, count } = renderPanel({});
    expect(count("list_audio_devices")).toBe(0);
    await advance(1199);
    expect(count("list_audio_devices")).toBe(0);
    await advance(1);
    expect(count("list_audio_devices")).toBe(1);
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("HyperX Cloud II");
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Speakers", "HyperX Cloud II"]);
    expect(bridge.calls.find((c) => c.cmd === "zorvelin_apo_details")!.args).toEqual({ device: "HyperX Cloud II" });
    expect(screen.getByTestId("status-line")).toHaveTextContent("未启动");
  });

  it("asks ten times 500 ms apart, then retries the load at most four times 1500 ms apart", async () => {
    const { count } = renderPanel({ list_audio_devices: () => Promise.reject("ERROR|IOException: not ready") });
    await advance(1200);
    expect(count("list_audio_devices")).toBe(1);
    await advance(500 * 9);
    expect(count("list_audio_devices")).toBe(10);
    expect(message()).toBeNull();
    // The tenth failure is followed by its own 500 ms wait too.
    await advance(500);
    expect(message()).toBe("Windows 音频服务尚未就绪，正在重试…");
    await advance(1500 + 1199);
    expect(count("list_audio_devices")).toBe(10);
    await advance(1);
    expect(count("list_audio_devices")).toBe(11);
    await advance(120_000);
    expect(count("list_audio_devices")).toBe(50);
    expect(message()).toBe("Windows 音频服务尚未就绪，正在重试…");
  });
});

describe("status poll and reconnect", () => {
  it("polls every 1500 ms and reconnects once, 1200 ms after an error, with the settings of that moment", async () => {
    let status: unknown = RUNNING;
    const { bridge, count } = renderPanel({
      audio_engine_status: () => status,
      stop_audio_engine: () => IDLE,
      start_audio_engine: () => RUNNING,
    });
    await advance(1200);
    expect(screen.getByTestId("status-line")).toHaveTextContent(
      "48000 Hz · 2 ch · 缓冲 10 ms · 延迟约 22 ms · 速率 1.000x",
    );
    // Polls fall on every 1500 ms from the mount.
    await advance(300);
    const polls = count("audio_engine_status");
    await advance(1500);
    expect(count("audio_engine_status")).toBe(polls + 1);
    status = FAILED;
    await advance(1500);
    expect(message()).toBe("音频流错误：设备已移除 正在自动重连…");
    await advance(1199);
    expect(count("stop_audio_engine")).toBe(0);
    await advance(1);
    expect(bridge.commands().slice(-2)).toEqual(["stop_audio_engine", "start_audio_engine"]);
    const start = bridge.calls.find((c) => c.cmd === "start_audio_engine")!;
    expect(start.args).toMatchObject({
      request: { captureDevice: RUNNING.captureDevice, renderDevice: RUNNING.renderDevice },
    });
    expect((start.args.request as { settings: { eqGains: number[] } }).settings.eqGains).toHaveLength(61);
    await advance(1500 * 3);
    expect(count("start_audio_engine")).toBe(1);
    expect(message()).toBe("音频流错误：设备已移除");
    status = RUNNING;
    await advance(1500);
    expect(message()).toBeNull();
    status = FAILED;
    await advance(1500 + 1200);
    expect(count("start_audio_engine")).toBe(2);
  });

  it("an error without device names starts no reconnect", async () => {
    let status: unknown = RUNNING;
    const { count } = renderPanel({ audio_engine_status: () => status, stop_audio_engine: () => IDLE });
    await advance(1500);
    status = { running: false, captureDevice: null, renderDevice: null, error: "启动失败" };
    await advance(1500 + 1200);
    expect(message()).toBe("启动失败");
    expect(count("stop_audio_engine")).toBe(0);
  });
});

describe("the engine never plays into its own cable", () => {
  const CABLE = "CABLE Input (VB-Audio Virtual Cable)";
  // While the engine runs, the system's default output is the cable.
  const ON_CABLE = { ...DEVICES, outputs: ["Headphones", "Speakers", CABLE], defaultOutput: CABLE };
  const engineButton = () => document.querySelector("button.engine-button") as HTMLButtonElement;
  const lastStart = (bridge: { calls: { cmd: string; args: Record<string, unknown> }[] }) =>
    (
      bridge.calls.filter((c) => c.cmd === "start_audio_engine").at(-1)?.args.request as
        { renderDevice: string } | undefined
    )?.renderDevice;

  it("a panel mounted while the engine runs keeps its output, and a stop and start play there", async () => {
    let status: unknown = { ...RUNNING, renderDevice: "Headphones" };
    const { bridge } = renderPanel({
      list_audio_devices: () => ({ ...ON_CABLE, outputs: ["Speakers", "Headphones", CABLE] }),
      audio_engine_status: () => status,
      stop_audio_engine: () => {
        status = IDLE;
        return IDLE;
      },
      start_audio_engine: (args) => ({
        ...RUNNING,
        renderDevice: (args.request as { renderDevice: string }).renderDevice,
      }),
    });
    await advance(1200);
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("Headphones");
    fireEvent.click(engineButton());
    await advance(0);
    expect(engineButton()).toHaveTextContent("启动引擎");
    fireEvent.click(engineButton());
    await advance(0);
    expect(lastStart(bridge)).toBe("Headphones");
  });

  it("a refresh replaces a hidden choice once another output is listed", async () => {
    let devices = { ...DEVICES, outputs: [CABLE], defaultOutput: CABLE };
    const { bridge } = renderPanel({ list_audio_devices: () => devices, start_audio_engine: () => RUNNING });
    await advance(1200);
    devices = ON_CABLE;
    fireEvent.click(screen.getByRole("button", { name: "刷新设备" }));
    await advance(1200);
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("Headphones");
    fireEvent.click(engineButton());
    await advance(0);
    expect(lastStart(bridge)).toBe("Headphones");
  });

  it("a reconnect of an engine that played on a hidden output restarts it on a shown one", async () => {
    let status: unknown = { ...RUNNING, renderDevice: CABLE };
    const { bridge } = renderPanel({
      list_audio_devices: () => ON_CABLE,
      audio_engine_status: () => status,
      stop_audio_engine: () => IDLE,
      start_audio_engine: () => RUNNING,
    });
    await advance(1500);
    status = { ...FAILED, renderDevice: CABLE };
    await advance(1500 + 1200);
    expect(lastStart(bridge)).toBe("Headphones");
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("Headphones");
  });
});

describe("settings pushes", () => {
  it("drops a push when the engine stops first, and reconnects with the settings of the moment it fires", async () => {
    let status: unknown = RUNNING;
    const { bridge, count } = renderPanel(
      {
        audio_engine_status: () => status,
        update_audio_engine: () => null,
        stop_audio_engine: () => IDLE,
        start_audio_engine: () => RUNNING,
      },
      "compressor",
    );
    await advance(1500);
    await advance(1480);
    const pushed = count("update_audio_engine");
    expect(pushed).toBe(1);
    const knob = screen.getByRole("slider", { name: "降低枪声 THRESHOLD" });
    status = FAILED;
    // The push would leave at 80 ms; the poll 20 ms later finds the engine failed.
    fireEvent.keyDown(knob, { key: "ArrowUp" });
    await advance(20);
    expect(message()).toBe("音频流错误：设备已移除 正在自动重连…");
    await advance(100);
    expect(count("update_audio_engine")).toBe(pushed);
    fireEvent.keyDown(knob, { key: "ArrowUp" });
    await advance(1100);
    const start = bridge.calls.filter((c) => c.cmd === "start_audio_engine").at(-1)!;
    expect((start.args.request as { settings: { compressorThresholdDb: number } }).settings.compressorThresholdDb).toBe(
      -17,
    );
  });

  it("sends the last settings to a running engine 80 ms after the last change", async () => {
    const { bridge, count, show } = renderPanel(
      { audio_engine_status: () => RUNNING, update_audio_engine: () => null },
      "compressor",
    );
    await advance(1500);
    await advance(80);
    expect(count("update_audio_engine")).toBe(1);
    const knob = screen.getByRole("slider", { name: "降低枪声 THRESHOLD" });
    fireEvent.keyDown(knob, { key: "ArrowUp" });
    await advance(50);
    fireEvent.keyDown(knob, { key: "ArrowUp" });
    await advance(79);
    expect(count("update_audio_engine")).toBe(1);
    await advance(1);
    expect(count("update_audio_engine")).toBe(2);
    expect(
      (
        bridge.calls.filter((c) => c.cmd === "update_audio_engine").at(-1)!.args.settings as {
          compressorThresholdDb: number;
        }
      ).compressorThresholdDb,
    ).toBe(-17);
    show("eq");
    fireEvent.click(screen.getByRole("button", { name: "15 段" }));
    expect(count("update_audio_engine")).toBe(3);
    await advance(80);
    expect(count("update_audio_engine")).toBe(4);
  });

  it("pushes to an installed APO once when it is found and 40 ms after each change", async () => {
    const { bridge, count } = renderPanel(
      { zorvelin_apo_details: () => INSTALLED, set_apo_config: () => Promise.reject("写入失败") },
      "gain",
    );
    await advance(1200);
    await advance(39);
    expect(count("set_apo_config")).toBe(0);
    await advance(1);
    expect(count("set_apo_config")).toBe(1);
    fireEvent.click(screen.getByRole("switch", { name: "增益放大器电源" }));
    await advance(40);
    expect(count("set_apo_config")).toBe(2);
    expect(
      (bridge.calls.filter((c) => c.cmd === "set_apo_config").at(-1)!.args.settings as { outputGainEnabled: boolean })
        .outputGainEnabled,
    ).toBe(true);
    expect(message()).toBeNull();
  });
});

describe("automatic refresh", () => {
  it("refreshes once 1200 ms after an audio-service message", async () => {
    let fail = true;
    const { count } = renderPanel({ audio_engine_status: () => (fail ? Promise.reject("句柄无效。") : IDLE) });
    await advance(1200);
    expect(message()).toBe("Windows 音频服务尚未就绪，正在重试…");
    fail = false;
    const listed = count("list_audio_devices");
    await advance(1500 + 1200);
    expect(count("list_audio_devices")).toBe(listed + 1);
  });
});

describe("Windows APO card", () => {
  it("opens the guide only while the APO is missing and not put off", async () => {
    window.localStorage.removeItem("zorvelin.apo-guide.dismissed");
    renderPanel({});
    await advance(1200);
    expect(screen.getByRole("dialog", { name: "先安装 Windows APO" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "稍后" }));
    expect(window.localStorage.getItem("zorvelin.apo-guide.dismissed")).toBe("1");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("installs after stopping a running engine, keeps the dialog open and offers 确定", async () => {
    let details = NOT_INSTALLED;
    const { bridge } = renderPanel({
      audio_engine_status: () => RUNNING,
      stop_audio_engine: () => IDLE,
      install_zorvelin_apo: () => {
        details = INSTALLED;
        return true;
      },
      zorvelin_apo_details: () => details,
      set_apo_config: () => null,
    });
    await advance(1200);
    fireEvent.click(screen.getByRole("button", { name: "安装 APO" }));
    const dialog = screen.getByRole("dialog", { name: "Windows APO 安装" });
    fireEvent.change(dialog.querySelector("select")!, { target: { value: "lfx" } });
    fireEvent.click(screen.getByRole("button", { name: "安装到该设备" }));
    await advance(0);
    const order = bridge
      .commands()
      .filter((c) => ["stop_audio_engine", "install_zorvelin_apo", "zorvelin_apo_details"].includes(c));
    expect(order.slice(-3)).toEqual(["stop_audio_engine", "install_zorvelin_apo", "zorvelin_apo_details"]);
    expect(bridge.calls.find((c) => c.cmd === "install_zorvelin_apo")!.args).toEqual({
      device: "HyperX Cloud II",
      mode: "lfx",
    });
    expect(screen.getByRole("button", { name: "确定" })).toBeInTheDocument();
    expect(screen.getByText("APO 已接入 EQ、压缩器、噪声门和输出增益。")).toBeInTheDocument();
    await advance(40);
    expect(bridge.commands()).toContain("set_apo_config");
  });

  it.each([
    [
      "answers false",
      () => false,
      "SFX/MFX、LFX/GFX、SFX/EFX 三种模式都没有加载成功。请确认耳机是默认播放设备，或更换输出设备后重试。",
    ],
    ["fails", () => Promise.reject("安装包缺少 ZorvelinApoSetup.exe。"), "安装包缺少 ZorvelinApoSetup.exe。"],
  ] as [string, Route, string][])("an install that %s opens the failure dialog", async (_name, install, text) => {
    renderPanel({ install_zorvelin_apo: install });
    await advance(1200);
    fireEvent.click(screen.getByRole("button", { name: "安装 APO" }));
    fireEvent.click(screen.getByRole("button", { name: "安装到该设备" }));
    await advance(0);
    const failure = screen.getByRole("dialog", { name: "当前设备无法加载 APO" });
    expect(failure).toHaveTextContent(text);
    expect(screen.getByRole("dialog", { name: "Windows APO 安装" })).toBeInTheDocument();
  });

  it("a removal failure shows on the card without a dialog", async () => {
    renderPanel({
      zorvelin_apo_details: () => INSTALLED,
      uninstall_zorvelin_apo: () => Promise.reject("卸载失败：退出码 3"),
    });
    await advance(1200);
    fireEvent.click(screen.getByRole("button", { name: "卸载 APO" }));
    await advance(0);
    expect(screen.getByText("卸载失败：退出码 3")).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("drops a details answer for a device no longer chosen", async () => {
    const answers: Record<string, { resolve: (v: unknown) => void }> = {};
    renderPanel({
      zorvelin_apo_details: (args) =>
        new Promise((resolve) => {
          answers[String(args.device)] = { resolve };
        }),
    });
    await advance(1200);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "Speakers" } });
    await act(async () => answers["Speakers"].resolve(NOT_INSTALLED));
    await act(async () => answers["HyperX Cloud II"].resolve(INSTALLED));
    expect(screen.getByText("未安装")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "安装 APO" })).toBeInTheDocument();
  });

  it("turns the power switches on while the APO is installed", async () => {
    const { onPowerStateChange } = renderPanel(
      { zorvelin_apo_details: () => INSTALLED, set_apo_config: () => null },
      "eq",
    );
    await advance(1200);
    expect(onPowerStateChange).toHaveBeenLastCalledWith({
      output: true,
      eq: false,
      compressor: false,
      gain: false,
      analyzer: true,
    });
    const power = screen.getByRole("switch", { name: "均衡器电源" });
    fireEvent.click(power);
    expect(power).toHaveAttribute("aria-checked", "true");
    expect(onPowerStateChange).toHaveBeenLastCalledWith({
      output: true,
      eq: true,
      compressor: false,
      gain: false,
      analyzer: true,
    });
  });
});
