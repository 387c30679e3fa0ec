import type { SettingRow } from "../src/engine/settings_table";

export declare const TABLE: string;
export declare const ROWS_FILE: string;
export declare function readSettingsTable(source: string): SettingRow[];
export declare function rowsModule(source: string): string;
