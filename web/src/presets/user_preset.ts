// The page's preset record; the same object is the payload of a cloud preset.
export interface UserPreset {
  id: string;
  name: string;
  description: string;
  settings: Record<string, unknown>;
}

export const CUSTOM_PREFIX = "custom-";
export const CLOUD_PREFIX = "cloud-";

export const cloudId = (id: string) => `${CLOUD_PREFIX}${id}`;
