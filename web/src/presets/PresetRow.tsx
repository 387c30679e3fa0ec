import { builtinPresets } from "./builtin_presets";
import type { Presets } from "./use_presets";

export interface PresetRowProps {
  presets: Presets;
  selection: string;
}

export function PresetRow({ presets, selection }: PresetRowProps) {
  const all = [...builtinPresets, ...presets.userPresets];
  const selected = all.find((p) => p.id === selection);
  const deletable = presets.userPresets.some((p) => p.id === selection);
  return (
    <div className="preset-block">
      <div className="preset-row">
        <label className="preset-select">
          <span className="caption">预设</span>
          <select value={selected ? selection : ""} onChange={(event) => presets.applyPreset(event.currentTarget.value)}>
            <option value="">自定义 / 未选择</option>
            {all.map((preset) => (
              <option key={preset.id} value={preset.id}>
                {preset.name}
              </option>
            ))}
          </select>
        </label>
        <input
          className="preset-name"
          aria-label="新预设名称"
          placeholder="新预设名称"
          value={presets.nameField}
          onChange={(event) => presets.setNameField(event.currentTarget.value)}
        />
        <button type="button" className="preset-save" onClick={presets.saveCurrentAsPreset}>
          保存当前
        </button>
        <button type="button" className="preset-delete" disabled={!deletable} onClick={presets.deleteSelectedPreset}>
          删除
        </button>
      </div>
      {presets.syncing ? (
        <p className="preset-note syncing">正在同步云端预设…</p>
      ) : (
        presets.syncError !== null && <p className="preset-note error">{presets.syncError}</p>
      )}
      {presets.refusedCloudPresets > 0 && (
        <p className="preset-note caution">{`有 ${presets.refusedCloudPresets} 个云端预设的设置无法读取，已跳过。`}</p>
      )}
      {selected && selected.description !== "" && <p className="preset-note">{selected.description}</p>}
    </div>
  );
}
