import type { AudioEngineStatus } from "../src/engine/devices";

export declare const APP_VERSION: string;
export declare const IDLE_ENGINE_STATUS: Readonly<AudioEngineStatus>;
