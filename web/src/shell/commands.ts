// The native side's commands as the page calls them: each name with the object of
// arguments it takes and what it answers, and beside them the events the native side
// pushes. A name, an argument or a result the page gets wrong then fails to compile.
import type { AuthSession, AuthUser } from "../account/auth_types";
import type { Announcement } from "../announcements/read_ids";
import type { ApoDetails } from "../engine/apo_details";
import type { AudioDeviceList, AudioEngineStatus } from "../engine/devices";
import type { EngineSettings } from "../engine/engine_settings";
import type { CloudPreset } from "../engine/presets";
import type { UpdateDownloadProgress } from "../update/progress_texts";
import type { UpdateInfo } from "../update/required_update";
import type {
  ApoCheckResult,
  ApoDownloadProgress,
  ApoVerifyResult,
  DeviceBindingResult,
  DownloadResult,
  EqWriteResult,
  SpectrumSnapshot,
} from "./answers";
import { invoke } from "./bridge";

// Each command's arguments are written once, as an object whose keys are the argument
// keys and whose values stand for their types only: the type of the map is read from
// it, and its keys are there at run time for the check against the native table's rows.
declare const OPTIONAL: unique symbol;
type Optional<T> = { readonly [OPTIONAL]: T };
const given = <T>() => undefined as unknown as T;
const optional = <T>() => undefined as unknown as Optional<T>;

const DEVICE = { device: optional<string | null>() };

// A payload the native side passes on unread (an equaliser file's, a cloud preset's) is
// read by its caller alone: unknown here.
export const COMMANDS = {
  get_autostart: { args: {}, result: given<boolean>() },
  set_autostart: { args: { enabled: given<boolean>() }, result: given<null>() },
  open_update_page: { args: { url: given<string>() }, result: given<null>() },
  relaunch_elevated: { args: {}, result: given<null>() },

  start_audio_engine: {
    args: {
      request: given<{ captureDevice?: string | null; renderDevice?: string | null; settings: EngineSettings }>(),
    },
    result: given<AudioEngineStatus>(),
  },
  stop_audio_engine: { args: {}, result: given<AudioEngineStatus>() },
  audio_engine_status: { args: {}, result: given<AudioEngineStatus>() },
  update_audio_engine: { args: { settings: given<EngineSettings>() }, result: given<null>() },
  get_audio_spectrum: { args: {}, result: given<SpectrumSnapshot>() },
  list_audio_devices: { args: {}, result: given<AudioDeviceList>() },

  set_apo_config: { args: { settings: given<EngineSettings>() }, result: given<null>() },
  get_apo_spectrum: { args: {}, result: given<SpectrumSnapshot>() },
  write_eq_config: { args: { payload: given<unknown>() }, result: given<EqWriteResult>() },
  check_equalizer_apo: { args: {}, result: given<ApoCheckResult>() },
  verify_apo_installation: { args: {}, result: given<ApoVerifyResult>() },
  open_apo_device_selector: { args: {}, result: given<null>() },
  launch_device_selector: { args: {}, result: given<DeviceBindingResult>() },
  open_installer_location: { args: {}, result: given<DownloadResult>() },
  download_apo_installer: { args: {}, result: given<DownloadResult>() },
  zorvelin_apo_status: { args: DEVICE, result: given<boolean>() },
  zorvelin_apo_details: { args: DEVICE, result: given<ApoDetails>() },
  install_zorvelin_apo: { args: { ...DEVICE, mode: optional<string | null>() }, result: given<boolean>() },
  // The removal is sent the mode too, which it ignores.
  uninstall_zorvelin_apo: { args: { ...DEVICE, mode: optional<string | null>() }, result: given<boolean>() },
  restart_audio_service: { args: {}, result: given<boolean>() },

  check_for_updates: { args: {}, result: given<UpdateInfo>() },
  download_update: { args: { url: given<string>() }, result: given<string>() },
  get_announcements: { args: {}, result: given<Announcement[]>() },
  submit_feedback: {
    args: { message: given<string>(), contact: given<string>(), category: given<string>() },
    result: given<true>(),
  },
  email_send_code: { args: { email: given<string>() }, result: given<true>() },
  email_register: {
    args: { email: given<string>(), code: given<string>(), password: given<string>() },
    result: given<AuthSession>(),
  },
  email_login: { args: { email: given<string>(), password: given<string>() }, result: given<AuthSession>() },
  auth_me: { args: { token: given<string>() }, result: given<AuthUser | null>() },
  auth_logout: { args: { token: given<string>() }, result: given<true>() },
  cloud_list_presets: { args: { token: given<string>() }, result: given<CloudPreset[]>() },
  cloud_save_preset: {
    args: { token: given<string>(), name: given<string>(), payload: given<unknown>() },
    result: given<CloudPreset>(),
  },
  cloud_delete_preset: { args: { token: given<string>(), id: given<string>() }, result: given<true>() },
};

type Declared = typeof COMMANDS;
type Flat<T> = { [K in keyof T]: T[K] };
type ArgsFrom<A> = Flat<
  { [K in keyof A as A[K] extends Optional<unknown> ? never : K]: A[K] } & {
    [K in keyof A as A[K] extends Optional<unknown> ? K : never]?: A[K] extends Optional<infer T> ? T : never;
  }
>;

export type CommandMap = {
  [K in keyof Declared]: { args: ArgsFrom<Declared[K]["args"]>; result: Declared[K]["result"] };
};
export type CommandName = keyof CommandMap;

export const COMMAND_NAMES = Object.keys(COMMANDS) as CommandName[];

// The argument keys a command is sent, for the check against the native table.
export const argumentKeys = (name: CommandName): string[] => Object.keys(COMMANDS[name].args);

// The events the native side pushes to the page, with their payloads.
export interface EventMap {
  "update-download-progress": UpdateDownloadProgress;
  "apo-download-progress": ApoDownloadProgress;
}

export type EventName = keyof EventMap;
export const EVENT_NAMES = [
  "update-download-progress",
  "apo-download-progress",
] as const satisfies readonly EventName[];
type UnlistedEvent = Exclude<EventName, (typeof EVENT_NAMES)[number]>;
export const EVERY_EVENT_LISTED: [UnlistedEvent] extends [never] ? true : false = true;

// One command, its arguments and its answer checked against the map.
// Arguments may be left out where the command takes none that are required.
type None = Record<string, never>;
type ArgsOf<K extends CommandName> = None extends CommandMap[K]["args"]
  ? [args?: CommandMap[K]["args"]]
  : [args: CommandMap[K]["args"]];

export function invokeCommand<K extends CommandName>(name: K, ...args: ArgsOf<K>): Promise<CommandMap[K]["result"]> {
  return invoke<CommandMap[K]["result"]>(name, args[0] ?? {});
}
