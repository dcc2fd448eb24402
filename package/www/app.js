// Settings page of the media server app: the wiring of its parts.  Every
// action is one request to the app's API (api.js); every reply is checked,
// and failures are told in plain words (messages.js) with the technical
// text kept under "Details", in the owner's language (i18n.js, lang/).  The
// server and the changes applied to it (server.js), the folder list
// (folders.js), the folder dialog (dialog.js) and its picker (picker.js),
// and the TV questions (explain.js) share the page's state (page.js).
import { call, logIn, whenSessionEnds } from './api.js';
import { MEDIA_KINDS, REPLY, TRANSCODE } from './codes.js';
import { checkName, checkPath, closeFolderDialog, editFolder, openFolderDialog, requestCloseFolderDialog, resumeSave, saveFolder, showMediaChoice } from './dialog.js';
import { checkTvs, explainBrowse, explainPath, toggleExplainPicker } from './explain.js';
import { ownerPath, renderFolders, selectedNames, showTotals, updateButtons } from './folders.js';
import { applyMarkup, chooseLanguage, language, LANGUAGES, list as quotedList, setLanguage, t, tn } from './i18n.js';
import { $, hideMessage, hooks, readView, saveView, showError, state } from './page.js';
import { browseTo, closePicker, filterPicker, focusPicker, openPicker } from './picker.js';
import { apply, refresh, rescanFolder, restoreFocus, WATCH_MS, watchServer } from './server.js';

// Why there is no session, in the owner's words, and where the NAS's own
// login is when the platform says.
function tellLogin(reply) {
  const why = { missing: 'login.missing', expired: 'login.expired', refused: 'login.refused' }[reply?.session];
  for (const id of ['login-why', 'login-dialog-why']) $(id).textContent = why ? t(why) : '';
  const url = reply?.login_url || '';
  const safe = /^(\/(?!\/)|https?:\/\/)/.test(url);
  for (const id of ['login-nas', 'login-dialog-nas']) {
    $(id + '-line').hidden = !safe;
    if (safe) $(id).href = url;
  }
}

function showLogin(reply) {
  if (reply) tellLogin(reply);
  // with a dialog open, what was typed in it stays: the login comes in
  // front of it, and the save can be tried again after
  const open = ['folder-dialog', 'explain-dialog', 'confirm-dialog'].some((id) => $(id).open);
  if (open) {
    if (!$('login-dialog').open) $('login-dialog').showModal();
    return;
  }
  $('app').hidden = true;
  $('login').hidden = false;
  $('start-server').hidden = true;
}

// The login panel ('login') and the login in front of an open dialog
// ('login-dialog'): a refused code is said beside its field.
function wireLogin(prefix, done) {
  $(prefix + '-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const field = $(prefix + '-token');
    const ok = await logIn(field.value.trim());
    field.setAttribute('aria-invalid', String(!ok));
    if (ok) return done();
    $(prefix + '-why').textContent = t('login.wrong_key');
    field.focus();
  });
}

// Back to the folder dialog's fields from the question whether to discard.
function keepEditing() {
  $('discard-confirm').hidden = true;
  $('folder-name').focus();
}

// The server's settings and commands, and the watch on its state.
function wireServer() {
  $('name-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const name = $('server-name').value;
    apply(t('busy.rename'), () => call({ act: 'set', server_name: name }), t('done.rename', { name }));
  });
  $('pref-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const transcode = ($('tc-audio').checked ? TRANSCODE.AUDIO : 0) | ($('tc-photo').checked ? TRANSCODE.PHOTO : 0);
    apply(t('busy.apply'),
          () => call({ act: 'set_transcode', transcode, bind_interface: $('bind-interface').value }),
          t('done.apply'));
  });
  $('rescan').addEventListener('click', () => {
    const wasStopped = state.state === 'stopped';
    apply(t(wasStopped ? 'busy.start' : 'busy.rescan'), () => call({ act: 'scan' }),
          (r) => t(r.started ? 'done.scan_started' : 'done.scan'));
  });
  $('start-server').addEventListener('click', () => {
    apply(t('busy.start'), () => call({ act: 'start' }), t('done.start'));
  });
  $('repair').addEventListener('click', () => {
    apply(t('busy.repair'), () => call({ act: 'repair' }), t('done.repair'));
  });
  $('apply-now').addEventListener('click', () => {
    apply(t('busy.apply'), () => call({ act: 'apply_now' }), t('done.apply'));
  });
  // the message can be closed; on a phone, where it covers the end of the
  // page, it also goes once the owner does something else
  $('message-close').addEventListener('click', () => {
    hideMessage();
    // (the button went with it: the focus goes to the list)
    $('message-close').blur();
    restoreFocus(null);
  });
  const phone = matchMedia('(max-width: 40rem)');
  document.addEventListener('click', (e) => {
    if (!phone.matches || $('message').hidden || e.target.closest('#message')) return;
    if (e.target.closest('button, input, select, a, summary')) hideMessage();
  }, true);
  setInterval(watchServer, WATCH_MS);
  document.addEventListener('visibilitychange', () => { if (!document.hidden) watchServer(); });
}

// The folder list: pages, selection, filter, sort, and its commands.
function wireList() {
  $('prev').addEventListener('click', () => { state.page--; renderFolders(true); });
  $('next').addEventListener('click', () => { state.page++; renderFolders(true); });
  $('page-number').addEventListener('change', () => {
    const n = parseInt($('page-number').value, 10);
    if (n >= 1) state.page = n - 1;
    renderFolders(true);
  });
  $('select-all').addEventListener('click', () => {
    for (const f of state.listed) state.selected.add(f.name);
    updateButtons();
    $('select-none').focus();
  });
  $('select-none').addEventListener('click', () => {
    state.selected.clear();
    renderFolders();
    $('select-page').focus();
  });
  $('filter').addEventListener('input', () => {
    state.filter = $('filter').value.trim();
    state.page = 0;
    renderFolders(true);
  });
  $('sort').addEventListener('change', () => {
    state.sort = $('sort').value;
    renderFolders(true);
  });
  $('select-page').addEventListener('change', () => {
    for (const box of document.querySelectorAll('#folders tbody input[type=checkbox]')) {
      box.checked = $('select-page').checked;
      if (box.checked) state.selected.add(box.value); else state.selected.delete(box.value);
    }
    updateButtons();
  });
  $('add').addEventListener('click', () => openFolderDialog(null));
  $('edit').addEventListener('click', () => editFolder(selectedNames()[0]));
  $('remove').addEventListener('click', async () => {
    const names = selectedNames();
    // one folder in a sentence; several as a list under the question
    const question = names.length === 1 ? t('folders.confirm_remove', { names: quotedList(names) })
                                        : tn('folders.confirm_remove_many', names.length);
    if (!(await askConfirm(question, t('folders.remove'), names.length > 1 ? names : []))) return;
    apply(t('busy.remove'), () => call({ act: 'remove', name: names.join('/') }),
          t('done.remove', { names: quotedList(names) })).then((ok) => {
      if (ok) for (const n of names) state.selected.delete(n);
      updateButtons();
    });
  });
}

// The folder dialog and its folder picker.
function wireFolderDialog() {
  $('folder-name').addEventListener('change', checkName);
  $('folder-path').addEventListener('input', () => {
    state.confirmedPath = null;
    $('folder-save').textContent = t('dialog.save');
    $('overlap-confirm').hidden = true;
  });
  $('folder-path').addEventListener('change', checkPath);
  $('browse').addEventListener('click', openPicker);
  $('picker-up').addEventListener('click', async () => {
    const from = state.pickerPath.split('/').pop();
    await browseTo($('picker-up').dataset.target || '');
    focusPicker(from);
  });
  $('picker-filter').addEventListener('input', filterPicker);
  for (const m of MEDIA_KINDS) $('media-' + m).addEventListener('change', showMediaChoice);
  $('picker-use').addEventListener('click', () => {
    $('folder-path').value = ownerPath(state.pickerPath);
    state.confirmedPath = null;
    closePicker();
    // the folder's own name is offered when none was typed yet
    if (!$('folder-name').value) {
      $('folder-name').value = state.pickerPath.split('/').filter(Boolean).pop() || '';
      checkName();
    }
    $('folder-path').focus();
    checkPath();
  });
  $('folder-cancel').addEventListener('click', requestCloseFolderDialog);
  $('discard-keep').addEventListener('click', keepEditing);
  $('discard-yes').addEventListener('click', closeFolderDialog);
  $('folder-form').addEventListener('submit', saveFolder);
  $('folder-dialog').addEventListener('close', () => {
    state.dialog = '';
    saveView();
  });
  // Escape closes the innermost thing open: the picker before the dialog,
  // and the dialog only without losing what was typed
  $('folder-dialog').addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    if (!$('discard-confirm').hidden) {
      keepEditing();
    } else if (!$('picker').hidden) {
      closePicker();
      $('browse').focus();
    } else {
      requestCloseFolderDialog();
    }
  });
  $('folder-dialog').addEventListener('cancel', (e) => {
    e.preventDefault();
    requestCloseFolderDialog();
  });
}

// What TVs see, and why a file is not on them.
function wireExplain() {
  $('tv-check').addEventListener('click', checkTvs);
  $('explain-open').addEventListener('click', () => {
    $('explain-result').textContent = '';
    $('explain-dialog').showModal();
  });
  $('explain-form').addEventListener('submit', explainPath);
  $('explain-browse').addEventListener('click', toggleExplainPicker);
  $('explain-up').addEventListener('click', () => explainBrowse($('explain-up').dataset.target || ''));
  $('explain-close').addEventListener('click', () => $('explain-dialog').close());
  $('explain-dialog').addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || $('explain-picker').hidden) return;
    e.preventDefault();
    toggleExplainPicker();
    $('explain-browse').focus();
  });
}

function wire() {
  wireLogin('login', start);
  wireLogin('login-dialog', () => $('login-dialog').close());
  wireServer();
  wireList();
  wireFolderDialog();
  wireExplain();
  $('confirm-cancel').addEventListener('click', () => $('confirm-dialog').close(''));
}


// A login link may carry the session key: #login=<key>.
async function takeLoginFromAddress() {
  const m = location.hash.match(/^#login=([0-9a-f]+)$/);
  if (!m) return;
  history.replaceState(null, '', location.pathname + location.search);
  await logIn(m[1]);
}

// Loads everything; a missing session shows the login panel instead.
async function start() {
  await takeLoginFromAddress();
  refresh().then(() => {
    if ($('message').className !== 'message ok') hideMessage();
    const reopen = state.reopen;
    state.reopen = '';
    if (resumeSave()) return;
    if (reopen === 'add') openFolderDialog(null);
    else if (reopen.startsWith('edit:')) editFolder(reopen.slice(5));
  }).catch((err) => {
    // (without a session the login panel says it all)
    if (err.code === REPLY.SESSION_ENDED) hideMessage();
    else showError(err);
  });
}

// Asks a yes-or-no question in a dialog of the page; resolves to true for
// yes.  The safe answer has the focus first.
function askConfirm(text, yes, items = []) {
  const dialog = $('confirm-dialog');
  $('confirm-text').textContent = text;
  const list = $('confirm-list');
  list.textContent = '';
  for (const item of items) list.appendChild(document.createElement('li')).textContent = item;
  list.hidden = !items.length;
  $('confirm-ok').textContent = yes;
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    dialog.showModal();
    $('confirm-cancel').focus();
  });
}

// The language switch: every language by its own name; a change is
// remembered and the page's words follow at once, and so do the titles
// TVs show (Music, Artists, the months...): the NAS stores the choice.
function wireLanguage() {
  const select = $('language');
  for (const [code, name] of Object.entries(LANGUAGES)) {
    const option = new Option(name, code);
    option.lang = code;
    select.add(option);
  }
  select.value = language();
  select.addEventListener('change', () => {
    setLanguage(select.value, true);
    applyMarkup();
    // what is on screen now says it again in the new language at once
    renderFolders();
    if (state.counts && !$('tv-totals').hidden) showTotals(state.counts);
    select.focus();
    call({ act: 'set_language', language: select.value }).then(() => refresh()).catch(showError);
  });
}

const asked = new URLSearchParams(location.search).get('lang');
setLanguage(asked || chooseLanguage());
applyMarkup();
readView();
whenSessionEnds(showLogin);
hooks.rescan = rescanFolder;
hooks.edit = editFolder;
hooks.remove = () => $('remove').click();
wireLanguage();
wire();
window.addEventListener('hashchange', start);
start();
