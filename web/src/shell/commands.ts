// The native side's commands as the page calls them: each name with the object of
// arguments it takes and what it answers, and beside them the events the native side
// pushes. A name, an argument or a result the page gets wrong then fails to compile.
import type { AuthSession, AuthUser } from "../account/auth_types";
import type { Announcement } from "../announcements/read_ids";
import type { AudioDeviceList, AudioEngineStatus } from "../engine/devices";
import type { EngineSettings } from "../engine/engine_settings";
import type { CloudPreset } from "../engine/presets";
import type { UpdateDownloadProgress } from "../update/progress_texts";
import type { UpdateInfo } from "../update/required_update";
import { invoke } from "./bridge";

type None = Record<string, never>;
type Device = { device?: string | null };

// What an outside program or a file answer carries is read by its caller alone: unknown here.
export interface CommandMap {
  get_autostart: { args: None; result: boolean };
  set_autostart: { args: { enabled: boolean }; result: null };
  open_update_page: { args: { url: string }; result: null };
  relaunch_elevated: { args: None; result: null };

  start_audio_engine: {
    args: { request: { captureDevice?: string | null; renderDevice?: string | null; settings: EngineSettings } };
    result: AudioEngineStatus;
  };
  stop_audio_engine: { args: None; result: AudioEngineStatus };
  audio_engine_status: { args: None; result: AudioEngineStatus };
  update_audio_engine: { args: { settings: EngineSettings }; result: unknown };
  get_audio_spectrum: { args: None; result: unknown };
  list_audio_devices: { args: None; result: AudioDeviceList };

  set_apo_config: { args: { settings: unknown }; result: unknown };
  get_apo_spectrum: { args: None; result: unknown };
  write_eq_config: { args: { payload: unknown }; result: unknown };
  check_equalizer_apo: { args: None; result: unknown };
  verify_apo_installation: { args: None; result: unknown };
  open_apo_device_selector: { args: None; result: unknown };
  launch_device_selector: { args: None; result: unknown };
  open_installer_location: { args: None; result: unknown };
  download_apo_installer: { args: None; result: unknown };
  zorvelin_apo_status: { args: Device; result: unknown };
  zorvelin_apo_details: { args: Device; result: { installed: boolean; pre: boolean; post: boolean; mode: string } };
  install_zorvelin_apo: { args: Device & { mode?: string | null }; result: boolean };
  uninstall_zorvelin_apo: { args: Device; result: boolean };
  restart_audio_service: { args: None; result: unknown };

  check_for_updates: { args: None; result: UpdateInfo };
  download_update: { args: { url: string }; result: unknown };
  get_announcements: { args: None; result: Announcement[] };
  submit_feedback: { args: { message: string; contact: string; category: string }; result: unknown };
  email_send_code: { args: { email: string }; result: unknown };
  email_register: { args: { email: string; code: string; password: string }; result: AuthSession };
  email_login: { args: { email: string; password: string }; result: AuthSession };
  auth_me: { args: { token: string }; result: AuthUser | null };
  auth_logout: { args: { token: string }; result: unknown };
  cloud_list_presets: { args: { token: string }; result: CloudPreset[] };
  cloud_save_preset: { args: { token: string; name: string; payload: unknown }; result: CloudPreset };
  cloud_delete_preset: { args: { token: string; id: string }; result: unknown };
}

export type CommandName = keyof CommandMap;

// Every name of the map, for the check that it is the native table.
export const COMMAND_NAMES = [
  "get_autostart", "set_autostart", "open_update_page", "relaunch_elevated",
  "start_audio_engine", "stop_audio_engine", "audio_engine_status", "update_audio_engine", "get_audio_spectrum",
  "list_audio_devices",
  "set_apo_config", "get_apo_spectrum", "write_eq_config", "check_equalizer_apo", "verify_apo_installation",
  "open_apo_device_selector", "launch_device_selector", "open_installer_location", "download_apo_installer",
  "zorvelin_apo_status", "zorvelin_apo_details", "install_zorvelin_apo", "uninstall_zorvelin_apo",
  "restart_audio_service",
  "check_for_updates", "download_update", "get_announcements", "submit_feedback", "email_send_code",
  "email_register", "email_login", "auth_me", "auth_logout", "cloud_list_presets", "cloud_save_preset",
  "cloud_delete_preset",
] as const satisfies readonly CommandName[];

// A command of the map left out of the list above fails to compile here.
type Unlisted = Exclude<CommandName, (typeof COMMAND_NAMES)[number]>;
export const EVERY_COMMAND_LISTED: [Unlisted] extends [never] ? true : false = true;

// The events the native side pushes to the page, with their payloads.
export interface EventMap {
  "update-download-progress": UpdateDownloadProgress;
  "apo-download-progress": unknown;
}

export type EventName = keyof EventMap;
export const EVENT_NAMES = ["update-download-progress", "apo-download-progress"] as const satisfies readonly EventName[];
type UnlistedEvent = Exclude<EventName, (typeof EVENT_NAMES)[number]>;
export const EVERY_EVENT_LISTED: [UnlistedEvent] extends [never] ? true : false = true;

// One command, its arguments and its answer checked against the map.
// Arguments may be left out where the command takes none that are required.
type ArgsOf<K extends CommandName> = None extends CommandMap[K]["args"] ? [args?: CommandMap[K]["args"]] : [args: CommandMap[K]["args"]];

export function invokeCommand<K extends CommandName>(name: K, ...args: ArgsOf<K>): Promise<CommandMap[K]["result"]> {
  return invoke<CommandMap[K]["result"]>(name, args[0] ?? {});
}
