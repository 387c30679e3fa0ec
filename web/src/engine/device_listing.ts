import { invokeCommand } from "../shell/commands";
import type { AudioDeviceList } from "./devices";

export const LIST_FIRST_WAIT_MS = 1200;
export const LIST_RETRY_WAIT_MS = 500;
export const LIST_ATTEMPTS = 10;

const wait = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

// The audio service may still be starting: wait, then ask up to ten times.
export async function listDevicesWithRetry(alive: () => boolean = () => true): Promise<AudioDeviceList> {
  await wait(LIST_FIRST_WAIT_MS);
  let lastFailure: unknown = new Error("list_audio_devices");
  for (let attempt = 0; attempt < LIST_ATTEMPTS && alive(); attempt++) {
    try {
      return await invokeCommand("list_audio_devices");
    } catch (failure) {
      lastFailure = failure;
      await wait(LIST_RETRY_WAIT_MS);
    }
  }
  throw lastFailure;
}
