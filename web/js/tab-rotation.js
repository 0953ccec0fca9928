// The Rotation list tab: the saved rotation list, saved rotations (presets) and the map files.
// Reads known.maps, known.fixSkipped, known.state (presets, running) and drafts.rotation, rotationBase,
// fileFilter, preset, presetName.
import { known, drafts } from './store.js';
import { html, attr, keyed, panel } from './html.js';
import { $, toast, render, redrawSoon } from './ui.js';
import { api, pollRedraw } from './api.js';
import { confirmBox } from './dialogs.js';

// ---- the map data (also read by the dashboard) --------------------------------------------
let mapsLoading = false;
export async function loadMaps() {
  if (mapsLoading) return;
  mapsLoading = true;
  const running = known.state ? known.state.running : undefined;
  try {
    const m = await api('/api/maps');
    known.maps = { maps: Array.isArray(m.maps) ? m.maps : [], rotation: Array.isArray(m.rotation) ? m.rotation : [], running: m.running };
    followRotation();
  } catch (e) {
    known.maps = { error: e.message, running };  // running kept, so a failing route is not asked at every poll
  }
  mapsLoading = false;
  redrawSoon();
}
export function savedLines() { return ((known.maps && known.maps.rotation) || []).map(String); }

function savedRotText() { return savedLines().join('\n'); }
function rotText() { return drafts.rotation === null ? savedRotText() : drafts.rotation; }
function rotChanged() { return drafts.rotation !== null && drafts.rotation !== savedRotText(); }
// Both sides changed: this editor and, since it was made, the saved list (another browser, a name fix).
function rotConflict() { return rotChanged() && drafts.rotationBase !== savedRotText(); }
// New map data: an editor the user has not touched follows the saved list.
function followRotation() {
  const M = known.maps;
  if (!M || M.error) return;
  const saved = savedRotText();
  const typing = document.activeElement && document.activeElement.id === 'rot-text';
  if (drafts.rotation === null || (drafts.rotation === drafts.rotationBase && !typing) || drafts.rotation === saved) { drafts.rotation = saved; drafts.rotationBase = saved; }
}
function rotLines(text) { return text.split('\n').map(l => l.trim()).filter(Boolean); }
function rotSpaceWarning(text) {
  const n = rotLines(text).filter(l => /\s/.test(l)).length;
  return n ? n + ' line(s) contain spaces. Remote Admin cannot add those: fix the map names first.' : '';
}
function presets() { const S = known.state; return Array.isArray(S && S.presets) ? S.presets.filter(p => p && typeof p.name === 'string') : []; }
function mapFiles() { const M = known.maps; return (M && Array.isArray(M.maps)) ? M.maps.filter(m => m && typeof m.file === 'string') : []; }
// The lower-cased file names the editor holds; a line skipped with "#" does not count.
function rotMembers() {
  return new Set(rotLines(rotText()).filter(l => !l.startsWith('#')).map(l => l.toLowerCase()));
}
function fileMatches(m) { const f = drafts.fileFilter.trim().toLowerCase(); return !f || String(m.base || '').toLowerCase().includes(f); }

function rotationPanel() {
  const text = rotText(), changed = rotChanged(), warn = rotSpaceWarning(text);
  const ps = presets();
  const chosen = ps.some(p => p.name === drafts.preset);  // Load and Delete need a saved rotation chosen
  const conflict = rotConflict() ? html`<p class="warn" id="rot-conflict">The saved list was changed elsewhere (in another browser or by fixing map names) after you started editing. Saving replaces that change with this list; Undo shows the saved list.</p>` : null;
  const options = keyed('preset-sel', [{ name: '' }, ...ps], {
    key: p => p.name,
    row: p => (p.name === ''
      ? html`<option value="">Saved rotations (${ps.length})</option>`
      : html`<option value="${p.name}"${attr(p.name === drafts.preset, 'selected')}>${p.name} (${Array.isArray(p.maps) ? p.maps.length : 0})</option>`),
  });
  const body = [
    html`<label class="sr" for="rot-text">Rotation list</label>`,
    html`<textarea id="rot-text" class="mono wide tall" data-input="rotText" data-keep-scroll spellcheck="false" autocomplete="off">${text}</textarea>`,
    html`<p class="warn" id="rot-warn"${attr(!warn, 'hidden')}>${warn}</p>`,
    conflict,
    html`<div class="row"><button type="button" class="btn primary" id="rot-save" data-do="rotSave"${attr(!changed, 'disabled')}>Save rotation list</button>${changed
      ? html`<button type="button" class="link" data-do="rotUndo">Undo</button>` : html`<span class="small">${rotLines(text).length} maps, saved</span>`}</div>`,
    html`<p class="note">Standard maps work too, for example CP01.BMS. Their names are listed by Remote Admin; type them here.</p>`,
    html`<div class="row preset-row"><label class="sr" for="preset-sel">Saved rotations</label><select id="preset-sel" data-change="presetSel">${options}</select>`,
    html`<button type="button" class="btn sm" data-do="presetLoad"${attr(!chosen, 'disabled')}>Load</button><button type="button" class="btn sm" data-do="presetDelete"${attr(!chosen, 'disabled')}>Delete</button></div>`,
    html`<div class="row preset-row"><label class="sr" for="preset-name">Preset name</label>`,
    html`<input type="text" id="preset-name" class="grow" maxlength="40" placeholder="Name, for example Vex event" data-input="presetName" value="${drafts.presetName}" autocomplete="off">`,
    html`<button type="button" class="btn sm" data-do="presetSave">Save this list as preset</button></div>`,
  ];
  return panel('p-rotation', 'Rotation list', 'One map file per line. Host with the first map (any map works); Fill rotation then adds every map that is not in the server rotation yet. Put # in front of a line to skip it.', body);
}

function filesPanel() {
  const M = known.maps, files = mapFiles(), members = rotMembers();
  const bad = files.filter(m => m.need_fix);
  const fix = bad.length ? html`<div class="warn"><p>${bad.length} map(s) have spaces or symbols in the file name. Remote Admin cannot add those to the rotation.</p><p><button type="button" class="btn sm" data-do="fixNames"${attr(M.running, 'disabled')}>Fix map names</button>${M.running ? ' Stop the server first.' : ' Spaces become _. Players do not need to change anything.'}</p></div>` : null;
  // What the last fix left as it was, and why: shown until the next fix or Dismiss.
  const skipped = known.fixSkipped && known.fixSkipped.length ? html`<div class="warn" id="fix-skipped"><p>The last fix left ${known.fixSkipped.length} name(s) as they were:</p><ul id="fix-skipped-list">${keyed('fix-skipped-list', known.fixSkipped, {
    key: x => x.name + '\n' + x.reason,
    row: x => html`<li><b>${x.name}</b>: ${x.reason}</li>`,
  })}</ul><p><button type="button" class="link" data-do="fixDismiss">Dismiss</button></p></div>` : null;
  const rows = files.filter(fileMatches);
  let list;
  if (!rows.length) {
    list = html`<p>${files.length ? 'No map file matches your search.' : 'No custom map files (.bms) in your game folder. You can still type map names in the list, for example CP01.BMS.'}</p>`;
  } else {
    const items = keyed('file-list', rows, {
      key: m => m.file,
      row: m => {
        const inList = members.has(String(m.file).toLowerCase());
        return html`<li><div class="who"><span title="${m.file}">${m.base}</span>${m.need_fix ? html` <span class="tag bad">needs new name</span>` : null}${inList ? html` <span class="tag">in list</span>` : null}</div><button type="button" class="btn sm" data-do="addFile" data-file="${m.file}"${attr(m.need_fix || inList, 'disabled')}>Add</button></li>`;
      },
    });
    list = html`<ul class="list scroll gap${rows.length > 40 ? ' long' : ''}" id="file-list" data-keep-scroll>${items}</ul>`;
  }
  return panel('p-files', 'Map files', 'Custom maps in your game folder (' + files.length + ').', html`${fix}${skipped}<div class="row"><label class="sr" for="file-find">Find a map file</label><input type="search" id="file-find" class="grow" placeholder="Find a map file" data-input="fileFind" value="${drafts.fileFilter}" autocomplete="off"><button type="button" class="btn sm" data-do="addAll">Add all</button></div>${list}`);
}

export function parts() {
  const M = known.maps;
  if (!M) return [panel('p-rotation', 'Rotation list', '', html`<p>Reading your game folder…</p>`, 'full')];
  if (M.error) return [panel('p-rotation', 'Rotation list', '', html`<p class="err">${M.error}</p>`, 'full')];
  return [rotationPanel(), filesPanel()];
}
export function load(chosen) { if (chosen) loadMaps(); }

function addToDraft(files) {
  const t = rotText().replace(/\s+$/, '');
  drafts.rotation = t + (t ? '\n' : '') + files.join('\n');
  render();
}

async function saveRotation() {
  const draft = rotText();
  // The saved list as it is now: another browser or a name fix may have changed it.
  try {
    const m = await api('/api/maps');
    if (known.maps && !known.maps.error && Array.isArray(m.rotation)) known.maps.rotation = m.rotation;
  } catch (_) { /* the save below reports the problem */ }
  if (rotConflict()) {
    render();
    if (!(await confirmBox('Replace the other change?', 'The rotation list was changed elsewhere (in another browser or by fixing map names) after you started editing. ' +
      'Saving replaces that change with your list.', 'Save anyway'))) return;
  }
  try {
    await api('/api/rotation', { rotation: draft.split('\n') });
  } catch (e) { toast(e.message); return; }
  // What the program keeps: the lines trimmed, without empty ones.
  if (known.maps && !known.maps.error) known.maps.rotation = rotLines(draft);
  drafts.rotation = null;
  followRotation();
  toast('Rotation list saved');
  render();
  loadMaps();
}

function chosenPreset() {
  const sel = $('preset-sel');
  const name = sel ? sel.value : drafts.preset;
  return name ? presets().find(p => p.name === name) || null : null;
}

export const DO = {
  rotSave() { saveRotation(); },
  rotUndo() { drafts.rotation = savedRotText(); drafts.rotationBase = drafts.rotation; render(); },
  async presetLoad() {
    const p = chosenPreset();
    if (!p) { toast('Choose a saved rotation first.'); return; }
    if (rotChanged() && !(await confirmBox('Replace your changes?', 'The rotation list has changes that are not saved. Loading ' + p.name +
      ' replaces them; they cannot be brought back.', 'Load'))) return;
    drafts.rotation = (Array.isArray(p.maps) ? p.maps : []).join('\n');
    render();
    toast(p.name + ' loaded. Save the rotation list to use it.');
  },
  async presetDelete() {
    const p = chosenPreset();
    if (!p) { toast('Choose a saved rotation first.'); return; }
    if (!(await confirmBox('Delete ' + p.name + '?', 'The saved rotation is removed. Your current rotation list stays as it is.', 'Delete'))) return;
    try { await api('/api/presets', { action: 'delete', name: p.name }); } catch (e) { toast(e.message); return; }
    drafts.preset = '';
    toast('Deleted');
    pollRedraw();
  },
  async presetSave() {
    const name = drafts.presetName.trim();
    if (!name) { toast('Type a name for the preset.'); if ($('preset-name')) $('preset-name').focus(); return; }
    try { await api('/api/presets', { action: 'save', name, rotation: rotText().split('\n') }); } catch (e) { toast(e.message); return; }
    drafts.presetName = '';
    if ($('preset-name')) $('preset-name').value = '';
    toast('Saved as ' + name);
    pollRedraw();
  },
  async fixNames() {
    if (!(await confirmBox('Fix map names?', 'Spaces and symbols in custom map file names are replaced with _. All files of each map are renamed together, and a list is saved in renamed-maps.txt.', 'Fix names'))) return;
    let r;
    try { r = await api('/api/fixnames', {}); } catch (e) { toast(e.message); return; }
    known.fixSkipped = Array.isArray(r.skipped) ? r.skipped.filter(x => x && typeof x.name === 'string').map(x => ({ name: x.name, reason: String(x.reason || '') })) : null;
    toast(r.message || 'Done');
    loadMaps();  // an untouched list follows the new names; an edited one is kept and warned about
  },
  fixDismiss() { known.fixSkipped = null; render(); },
  addAll() {
    const members = rotMembers();
    const add = mapFiles().filter(m => !m.need_fix && !members.has(String(m.file).toLowerCase()) && fileMatches(m)).map(m => m.file);
    if (!add.length) { toast('Nothing to add.'); return; }
    addToDraft(add);
    toast(add.length + ' map(s) added to the list. Save to keep them.');
  },
  addFile(el) { addToDraft([el.dataset.file]); },
};
export const CHANGE = {
  presetSel(el) { drafts.preset = el.value; render(); },  // Load and Delete follow
};
export const INPUT = {
  rotText(el) {
    const was = rotChanged();
    drafts.rotation = el.value;
    const w = $('rot-warn'), text = rotSpaceWarning(drafts.rotation);
    if (w) { w.textContent = text; w.hidden = !text; }
    if (was !== rotChanged()) render();  // the buttons follow
  },
  presetName(el) { drafts.presetName = el.value; },
  fileFind(el) { drafts.fileFilter = el.value; render(); },
};
export const ENTER = { 'preset-name': () => DO.presetSave() };
