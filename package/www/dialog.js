// The folder dialog: add or edit a folder, its name and path checked by
// the NAS beside each field, what it serves, and closing only without
// losing what was typed.
import { call } from './api.js';
import { MEDIA_ALL, MEDIA_KINDS, REPLY } from './codes.js';
import { t } from './i18n.js';
import { focusFolder, folderPlace, ownerPath } from './folders.js';
import { $, mediaLabel, saveView, sessionEnded, setCheck, showError, showMessage, state } from './page.js';
import { closePicker } from './picker.js';
import { apply, loadServer, setBusy } from './server.js';

// The ticked kinds in the NAS's order ('' when none is ticked).
export function mediaChosen() {
  return MEDIA_KINDS.filter((m) => $('media-' + m).checked).join(',');
}

export function showMediaChoice() {
  const media = mediaChosen();
  if (!media) setCheck('media-check', t('media.none'), false);
  else setCheck('media-check', media === MEDIA_ALL ? t('media.all')
                                                   : t('media.only', { media: mediaLabel(media) }), true);
}

// The dialog's fields from a folder's name, path and kinds of media.
function fillFolderFields({ name, path, media }) {
  $('folder-name').value = name;
  $('folder-path').value = path ? ownerPath(path) : '';
  const kinds = media.split(',');
  for (const m of MEDIA_KINDS) $('media-' + m).checked = kinds.includes(m);
  showMediaChoice();
}

// Opens the dialog for folder (null: a new one).  typed, when given, is
// what the owner had typed ({ name, path, media }): it fills the fields,
// and closing then asks before it is thrown away.
export function openFolderDialog(folder, typed) {
  state.editing = folder;
  state.confirmedPath = null;
  $('folder-title').textContent = t(folder ? 'dialog.edit' : 'dialog.add');
  fillFolderFields(folder || { name: '', path: '', media: MEDIA_ALL });
  setCheck('name-check', '', false);
  setCheck('path-check', '', false);
  $('overlap-confirm').hidden = true;
  $('folder-save').textContent = t('dialog.save');
  $('folder-save').disabled = false;
  $('discard-confirm').hidden = true;
  closePicker();
  state.dialogStart = dialogValues();
  state.dialog = folder ? 'edit:' + folder.name : 'add';
  saveView();
  if (typed) fillFolderFields(typed);
  $('folder-dialog').showModal();
}

export function dialogValues() {
  return [$('folder-name').value, $('folder-path').value, mediaChosen()].join('\n');
}

// Closes the folder dialog, asking first when something was typed.
export function requestCloseFolderDialog() {
  if (dialogValues() !== state.dialogStart && !state.busy) {
    $('discard-confirm').hidden = false;
    $('discard-keep').focus();
    return;
  }
  closeFolderDialog();
}

export function closeFolderDialog() {
  $('discard-confirm').hidden = true;
  $('folder-dialog').close();
}

export async function checkName() {
  const name = $('folder-name').value;
  if (!name) {
    setCheck('name-check', t('check.name_empty'), false);
    return false;
  }
  const params = { act: 'test_name', name };
  if (state.editing) params.old_name = state.editing.name;
  try {
    await call(params);
    setCheck('name-check', t('check.name_free'), true);
    return true;
  } catch (err) {
    setCheck('name-check', sessionEnded(err) ? '' : err.text, false);
    return false;
  }
}

// Checks the path: it must be an existing folder inside a share and must
// not overlap other folders except by containing them.  Resolves to
// { path, overlap } with the path as the NAS spells it and the names of
// the folders it would replace, or null when it cannot be used.
export async function checkPath() {
  const typed = $('folder-path').value.trim();
  $('overlap-confirm').hidden = true;
  if (!typed) {
    setCheck('path-check', t('check.path_empty'), false);
    return null;
  }
  try {
    const where = await call({ act: 'browse', path: typed, limit: 0 });  // the path only
    const params = { act: 'test_path', path: where.path };
    if (state.editing) params.old_path = state.editing.path;
    const r = await call(params);
    const overlap = r.data.map((d) => d.name);
    const place = folderPlace(where.path);           // "Music › Rock"
    if (overlap.length) {
      const list = $('overlap-list');
      list.textContent = '';
      for (const n of overlap) list.appendChild(document.createElement('li')).textContent = n;
      $('overlap-confirm').hidden = false;
      setCheck('path-check', t('check.in_share', { place }), true);
    } else {
      setCheck('path-check', t('check.can_scan', { place }), true);
    }
    return { path: where.path, overlap };
  } catch (err) {
    setCheck('path-check', sessionEnded(err) ? '' : err.text, false);
    return null;
  }
}

export async function saveFolder(event) {
  event.preventDefault();
  if (state.busy) return;
  // (busy against a second save, the fields left as they are: the focus
  // stays on Save while the NAS checks)
  state.busy = true;
  $('folder-save').textContent = t('dialog.checking');
  const [nameOk, where] = await Promise.all([checkName(), checkPath()]);
  state.busy = false;
  $('folder-save').textContent = t('dialog.save');
  const media = mediaChosen();
  if (!media) {
    showMediaChoice();
    $('media-audio').focus();
    return;
  }
  if (!nameOk || !where) return;
  if (where.overlap.length && state.confirmedPath !== where.path) {
    state.confirmedPath = where.path;          // the person confirms first
    $('folder-save').textContent = t('dialog.replace_save');
    $('folder-save').focus();
    return;
  }
  const name = $('folder-name').value;
  const params = state.editing
    ? { act: 'edit', name: state.editing.name, new_name: name, path: where.path }
    : { act: 'add', name, path: where.path };
  if (where.overlap.length) params.overlap = where.overlap.join('/');
  // always said: an edit without it keeps what the folder served
  params.media = media;
  $('folder-save').textContent = t('dialog.saving');
  // kept until the reply: a reload meanwhile tells whether it was saved
  sessionStorage.setItem(SAVING_KEY, JSON.stringify({ edit: state.editing?.name || '', name, path: where.path, media }));
  const done = await apply(t(state.editing ? 'busy.save_folder' : 'busy.add_folder'),
                           () => call(params),
                           t(state.editing ? 'done.folder_changed' : 'done.folder_added', { name }));
  sessionStorage.removeItem(SAVING_KEY);
  $('folder-save').textContent = t('dialog.save');
  if (done) {
    const edited = state.editing;
    closeFolderDialog();
    // the edited row, ticked as before, has the focus again (under its
    // new name)
    if (edited) {
      state.selected.delete(edited.name);
      state.selected.add(name);
      focusFolder(name);
    }
  } else {
    // the refused save's reason, beside the field it concerns
    const err = state.lastError;
    // (the list was read again after the refusal: is the folder still in it?)
    const gone = state.editing && !state.folders.some((f) => f.name === state.editing.name);
    // renamed elsewhere: the same place under another name
    const renamed = gone && state.folders.find((f) => f.path === state.editing.path);
    if (err && renamed && !sessionEnded(err)) {
      // the change applies to it under its new name (and a name the owner
      // left as it was follows the rename)
      if ($('folder-name').value === state.editing.name) $('folder-name').value = renamed.name;
      state.editing = { ...renamed };
      state.dialog = 'edit:' + renamed.name;
      saveView();
      setCheck('name-check', t('err.folder_renamed', { name: renamed.name }), true);
      $('folder-save').focus();
    } else if (err && gone && !sessionEnded(err)) {
      // removed elsewhere meanwhile: what was typed can still be added
      state.editing = null;
      state.dialog = 'add';
      saveView();
      $('folder-title').textContent = t('dialog.add');
      setCheck('name-check', t('err.folder_gone_add'), false);
      $('folder-name').focus();
    } else if (err && !sessionEnded(err)) {
      const onName = err.code === REPLY.NAME_USED || err.code === REPLY.NAME_RESERVED;
      setCheck(onName ? 'name-check' : 'path-check', err.text, false);
    }
  }
}

// A save whose reply a reload cut off: once the list is read again, the
// page says it was saved, or opens the dialog again with what was typed.
const SAVING_KEY = 'kelvara.saving';

export function resumeSave() {
  const text = sessionStorage.getItem(SAVING_KEY);
  sessionStorage.removeItem(SAVING_KEY);
  if (!text) return false;
  let saving;
  try {
    saving = JSON.parse(text);
  } catch {
    return false;
  }
  const saved = state.folders.find((f) => f.name === saving.name && f.path === saving.path && f.media === saving.media);
  if (saved) {
    showMessage(t('done.saved_before_reload', { name: saving.name }), true);
    saveView();
    focusFolder(saving.name);
    return true;
  }
  const edited = saving.edit && state.folders.find((f) => f.name === saving.edit);
  if (saving.edit && !edited) return false;
  openFolderDialog(edited || null, saving);
  return true;
}

// Opens the edit dialog of the folder called name, as the NAS has it now.
export async function editFolder(name) {
  try {
    const r = await call({ act: 'get', name });
    openFolderDialog({ name: r.name, path: r.path, media: r.media });
  } catch (err) {
    showError(err);
    if (err.code === REPLY.FOLDER_GONE) await loadServer().catch(showError);
  }
}

