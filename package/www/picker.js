// The folder picker of the folder dialog: the shares, then the folders in
// them; a huge folder in part, the rest found by name.
import { call } from './api.js';
import { folderPlace } from './folders.js';
import { num, t } from './i18n.js';
import { $, setCheck, state } from './page.js';

// Where a picker is: "Photos › Holiday", the whole path on hover; the
// shares at the top.
export function showWhere(el, path) {
  el.textContent = path ? folderPlace(path) : t('picker.shares');
  el.title = path || '';
}

// Adds a button to a picker's list.
export function listEntry(list, text, title, action) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = text;
  // (its place as the owner knows it, not the NAS's path)
  button.title = folderPlace(title);
  button.addEventListener('click', action);
  list.appendChild(document.createElement('li')).appendChild(button);
}

export function closePicker() {
  $('picker').hidden = true;
  $('browse').setAttribute('aria-expanded', 'false');
}

// Shows the shares (path '') or the folders inside path, those whose name
// contains filter when one is given.  A reply lists at most 1,000 folders
// and says how many more there are.
export async function browseTo(path, filter = '') {
  try {
    const params = { act: 'browse', path };
    if (filter) params.filter = filter;
    const r = await call(params);
    if (r.path !== state.pickerPath || !filter) $('picker-filter').value = filter;
    state.pickerPath = r.path;
    showWhere($('picker-where'), r.path);
    $('picker-up').disabled = !r.path;
    $('picker-up').dataset.target = r.parent;
    $('picker-use').disabled = !r.path;
    const list = $('picker-list');
    list.textContent = '';
    for (const d of r.data) listEntry(list, d.name, d.path, () => browseTo(d.path).then(() => focusPicker()));
    if (!r.data.length) {
      list.appendChild(document.createElement('li')).textContent =
        t(filter ? 'picker.no_match' : r.path ? 'picker.empty' : 'picker.no_shares');
    }
    const more = $('picker-more');
    more.hidden = !r.more;
    if (r.more) {
      more.textContent = t('picker.more', { shown: num(r.data.length), total: num(r.total) });
    }
    return true;
  } catch (err) {
    setCheck('path-check', err.text, false);
    return false;
  }
}

// After a step in the picker, focus on the folder named (the one come up
// from), else the first in the list, else Up.
export function focusPicker(name) {
  const buttons = [...$('picker-list').querySelectorAll('button')];
  const target = buttons.find((b) => b.textContent === name) || buttons[0] || $('picker-use');
  (target.disabled ? $('picker-up') : target).focus();
}

// Lists again, narrowed to the typed name, once typing pauses.
export function filterPicker() {
  clearTimeout(state.filterTimer);
  state.filterTimer = setTimeout(
    () => browseTo(state.pickerPath || '', $('picker-filter').value.trim()), 250);
}

export async function openPicker() {
  if (!$('picker').hidden) return closePicker();
  $('picker').hidden = false;
  $('browse').setAttribute('aria-expanded', 'true');
  const typed = $('folder-path').value.trim();
  if (!typed || !(await browseTo(typed))) await browseTo('');
}

