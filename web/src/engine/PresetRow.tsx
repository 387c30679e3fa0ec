import { useRef } from "react";
import { builtinPresets, refusedCloudText } from "./presets";
import type { EngineModel } from "./use_engine_model";

export function PresetRow({ model }: { model: EngineModel }) {
  const { presets, selection } = model;
  const known =
    selection !== "" && (builtinPresets.some((p) => p.id === selection) || presets.some((p) => p.id === selection));
  const selected = [...builtinPresets, ...presets].find((p) => p.id === selection);
  const userSelected = presets.some((p) => p.id === selection);
  const selectRef = useRef<HTMLSelectElement>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  // 删除 turns disabled with the selection gone, so the focus moves on: to the list
  // while presets of the user's own are left to pick, else to the name of a new one.
  const deleteSelected = () => {
    const othersLeft = presets.length > 1;
    model.deleteSelectedPreset();
    (othersLeft ? selectRef : nameRef).current?.focus();
  };
  return (
    <div className="preset-block">
      <div className="preset-row">
        <label className="preset-select-field">
          <span className="section-caption">预设</span>
          <select
            ref={selectRef}
            className="preset-select"
            value={known ? selection : ""}
            onChange={(event) => model.applyPreset(event.target.value)}
          >
            <option value="">自定义 / 未选择</option>
            {builtinPresets.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
            {presets.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </label>
        <input
          ref={nameRef}
          className="preset-name"
          aria-label="新预设名称"
          placeholder="新预设名称"
          value={model.nameField}
          onChange={(event) => model.setNameField(event.target.value)}
        />
        <button type="button" className="preset-save" onClick={model.saveCurrentAsPreset}>
          保存当前
        </button>
        <button type="button" className="preset-delete" disabled={!userSelected} onClick={deleteSelected}>
          删除
        </button>
      </div>
      {model.syncing ? (
        <p className="preset-syncing">正在同步云端预设…</p>
      ) : (
        model.syncError !== null && <p className="preset-sync-error">{model.syncError}</p>
      )}
      {model.refusedCloudPresets > 0 && <p className="preset-refused">{refusedCloudText(model.refusedCloudPresets)}</p>}
      {selected && selected.description !== "" && <p className="preset-description">{selected.description}</p>}
    </div>
  );
}
