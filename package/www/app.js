// Settings page of the media server app: the wiring of its parts and the
// changes it applies.  Every action is one request to the app's API
// (api.js); every reply is checked, and failures are told in plain words
// (messages.js) with the technical text kept under "Details", in the
// owner's language (i18n.js, lang/).  The folder list (folders.js), the
// folder picker (picker.js) and the TV questions (explain.js) share the
// page's state (page.js).
import { call, logIn, whenSessionEnds } from './api.js';
import { MEDIA_ALL, MEDIA_KINDS, REPLY, STATUS, TRANSCODE } from './codes.js';
import { checkTvs, explainBrowse, explainPath, toggleExplainPicker } from './explain.js';
import { loadShares, renderFolders, selectedNames, showTotals, updateButtons, visibleFolders } from './folders.js';
import { applyMarkup, chooseLanguage, language, LANGUAGES, num, list as quotedList, setLanguage, t, tn } from './i18n.js';
import { failedStart } from './messages.js';
import { $, hideMessage, hooks, mediaLabel, readView, saveView, sessionEnded, setCheck, setText, showError, showMessage, showProgress, state } from './page.js';
import { browseTo, closePicker, filterPicker, focusPicker, openPicker } from './picker.js';

// How long the page waits for the media server to run again after a change.
const RESTART_WAIT_MS = 30000;

// While a change is applied, every control of the page and the dialog is
// disabled, so a second click cannot send it again.
function setBusy(busy) {
  state.busy = busy;
  $('controls').disabled = busy;
  $('folder-fields').disabled = busy;
  $('start-server').disabled = busy;
  $('repair').disabled = busy;
  document.body.setAttribute('aria-busy', busy ? 'true' : 'false');
  // the steps of a change (stopped, running, the list read again) are not
  // announced one by one: the message at the end tells what happened
  for (const id of ['status', 'page-info']) $(id).setAttribute('aria-live', busy ? 'off' : 'polite');
}

// Focus back on the control used, or, when that is gone or disabled, on
// the nearest sensible one (after a removal: the list).
function restoreFocus(back) {
  const active = document.activeElement;
  if (active && active !== document.body) return;
  const usable = (el) => el && el.isConnected && !el.disabled && el.offsetParent !== null;
  const next = [back, document.querySelector('#folders tbody input[type=checkbox]'), $('add')].find(usable);
  next?.focus();
}

// Why there is no session, in the owner's words, and where the NAS's own
// login is when the platform says.
function tellLogin(reply) {
  const why = { missing: 'login.missing', expired: 'login.expired', refused: 'login.refused' }[reply?.session];
  for (const id of ['login-why', 'login-dialog-why']) $(id).textContent = why ? t(why) : '';
  const url = reply?.login_url || '';
  const safe = /^(\/(?!\/)|https?:\/\/)/.test(url);
  $('login-nas-line').hidden = !safe;
  if (safe) $('login-nas').href = url;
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

// Date and time in the NAS's formats: DateFormat 1 YYYY/MM/DD,
// 2 MM/DD/YYYY, 3 DD/MM/YYYY; TimeFormat 0 24-hour, 1 12-hour; then the
// NAS's time zone.
function formatScanTime(r) {
  if (!r.scan_year) return t('server.never');
  const p = (n) => String(n).padStart(2, '0');
  const y = r.scan_year, m = p(r.scan_month), d = p(r.scan_day);
  const date = r.date_format === 1 ? `${y}/${m}/${d}`
             : r.date_format === 2 ? `${m}/${d}/${y}` : `${d}/${m}/${y}`;
  let time;
  if (r.time_format === 1) {
    const h = r.scan_hour % 12 || 12;
    time = `${h}:${p(r.scan_minute)}:${p(r.scan_second)} ${t(r.scan_hour < 12 ? 'time.am' : 'time.pm')}`;
  } else {
    time = `${p(r.scan_hour)}:${p(r.scan_minute)}:${p(r.scan_second)}`;
  }
  return `${date} ${time}${r.scan_zone ? ' ' + r.scan_zone : ''}`;
}

// What the media server is doing, as the server view reports it: running
// only once the daemon has answered.
const STATES = {
  running: 'running', starting: 'starting', failing: 'unavailable', waiting: 'unavailable', stopped: 'stopped',
};

function showStatus(r) {
  const word = STATES[r.state] ? r.state : (r.status === STATUS.RUNNING ? 'running' : 'stopped');
  state.status = r.status;
  // once it runs again, the counts (which it could not give before) are asked
  const runsAgain = word === 'running' && state.state && state.state !== 'running';
  state.state = word;
  if (runsAgain) setTimeout(renderFolders, 0);
  let [label, cls] = [t('state.' + word), STATES[word]];
  if (r.status === STATUS.UNAVAILABLE && word !== 'running' && word !== 'waiting') {
    [label, cls] = [t('state.unavailable'), 'unavailable'];
  }
  setText($('status'), label);
  $('status').className = 'badge ' + cls;
  const down = word === 'stopped' || word === 'failing';
  $('start-server').hidden = !down;
  $('repair').hidden = word !== 'failing';
  $('rescan').textContent = t(word === 'stopped' ? 'server.start_rescan' : 'server.rescan');
  for (const b of document.querySelectorAll('.row-rescan')) b.disabled = word !== 'running';
  let detail = '';
  if (word === 'failing') {
    detail = r.state_detail ? t('state.failing_detail_said', { detail: r.state_detail })
                            : t('state.failing_detail');
  } else if (word === 'waiting') {
    detail = t('state.waiting_detail');
  } else if (r.state_detail) {
    detail = r.state_detail;
  }
  $('state-detail').textContent = detail;
  $('state-detail').hidden = !detail;
  showScanning(r);
  showWatchWarning(r);
}

// New files reach the TVs by themselves only where the NAS can watch the
// folder: not beyond the kernel's limit, nor on network drives.
function showWatchWarning(r) {
  const lines = [];
  if (r.watch_short) lines.push(t('warn.watch_short', { dirs: num(r.watch_dirs), limit: num(r.watch_limit) }));
  const network = (r.network_folders || '').split('/').filter(Boolean);
  if (network.length) lines.push(tn('warn.network', network.length, { names: quotedList(network) }));
  $('watch-warning').textContent = lines.join(' ');
  $('watch-warning').hidden = !lines.length;
}

// While the media server imports, which folder it is busy with; once it
// is done, when it finished.
function showScanning(r) {
  const line = $('scan-progress');
  if (r.scanning) {
    const path = r.scan_path || '';
    const folder = state.folders.find((f) => path === f.path || path.startsWith(f.path + '/'));
    const file = folder && path !== folder.path ? path.slice(folder.path.length + 1) : '';
    const text = folder ? t('scan.folder', { name: folder.name }) : t('scan.any');
    line.textContent = file ? t('scan.file', { text, file }) : text;
    line.hidden = false;
    // the new items are counted from the last count while it was idle
    if (state.totalBeforeScan === undefined) state.totalBeforeScan = state.idleTotal;
    state.wasScanning = true;
  } else if (state.wasScanning && r.state === 'running') {
    state.wasScanning = false;
    // (the library's last change: when the import ended, in the NAS's format)
    line.textContent = t('scan.finished', { time: formatScanTime(r) });
    setTimeout(() => loadServer().catch(() => {}), 0);     // the new item counts
  } else if (r.state !== 'running') {
    line.hidden = true;
  }
}

async function loadServer() {
  const r = await call({ act: 'show', tab: 'share', start: 0, limit: 0 });
  showStatus(r);
  if (document.activeElement !== $('server-name')) $('server-name').value = r.server_name;
  state.serverName = r.server_name;
  state.total = r.total;
  $('scan-time').textContent = formatScanTime(r);
  state.folders = r.data.map((f) => ({ name: f.name, path: f.full_path || f.path,
                                       media: f.media || MEDIA_ALL }));
  const names = new Set(state.folders.map((f) => f.name));
  for (const n of [...state.selected]) if (!names.has(n)) state.selected.delete(n);
  renderFolders();
  return r;
}

// Asks until the server runs again, at most RESTART_WAIT_MS: resolves to
// the state it ends in ('running', or what it is doing instead).
async function waitRunning() {
  const until = Date.now() + RESTART_WAIT_MS;
  for (;;) {
    const r = await call({ act: 'show', tab: 'share', start: 0, limit: 1 });
    showStatus(r);
    $('scan-time').textContent = formatScanTime(r);
    if (state.state === 'running' || state.state === 'failing' || state.state === 'waiting') return r;
    if (Date.now() > until) return r;
    await new Promise((ok) => setTimeout(ok, 500));
  }
}

// The page looks again on its own: every few seconds while it is visible
// and nothing is being changed, so that a change made elsewhere (another
// owner, a start or stop on the NAS) shows without a reload.
const WATCH_MS = 4000;

async function watchServer() {
  if (state.busy || document.hidden || $('app').hidden) return;
  try {
    const r = await call({ act: 'show', tab: 'share', start: 0, limit: 1 });
    if (state.busy) return;
    showStatus(r);
    $('scan-time').textContent = formatScanTime(r);
    if (r.total !== state.total || r.server_name !== state.serverName) await loadServer();
  } catch (err) {
    // the next look tries again; a lost session shows the login itself
  }
}

async function loadPreferences() {
  const [pref, ifs] = await Promise.all([call({ act: 'show', tab: 'preference' }),
                                         call({ act: 'list_if' })]);
  const select = $('bind-interface');
  select.textContent = '';
  for (const i of ifs.data) select.add(new Option(portText(i), i.bind_interface));
  select.value = pref.bind_interface;
  $('tc-audio').checked = (pref.transcode & TRANSCODE.AUDIO) !== 0;
  $('tc-photo').checked = (pref.transcode & TRANSCODE.PHOTO) !== 0;
}

// A network port as the owner can tell them apart: its address, and
// whether a cable connects it.
function portText(i) {
  if (i.connected === undefined) return i.bind_interface;
  if (!i.connected) return t('port.disconnected', { port: i.bind_interface });
  return i.address ? t('port.connected', { port: i.bind_interface, address: i.address })
                   : t('port.no_address', { port: i.bind_interface });
}

async function checkVolume() {
  try {
    const r = await call({ act: 'check_volume' });
    $('readonly').hidden = true;
    const mb = (kb) => num(kb / 1024, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    $('space-low').textContent = r.space_low
      ? t('warn.space_low', { free: mb(r.free_kb), needed: mb(r.needed_kb) }) : '';
    $('space-low').hidden = !r.space_low;
  } catch (err) {
    if (err.code === REPLY.READ_ONLY) $('readonly').hidden = false;
    else throw err;
  }
}

async function refresh() {
  await Promise.all([loadShares().then(loadServer), loadPreferences(), checkVolume()]);
  $('login').hidden = true;
  $('app').hidden = false;
}

// Runs one change: the page is busy until the reply, then until the media
// server runs again; the list and the last scan are refreshed whatever the
// outcome.  Resolves to true when the change was made.
async function apply(busyText, work, doneText) {
  if (state.busy) return false;
  const back = document.activeElement;
  setBusy(true);
  hideMessage();
  showProgress(busyText);
  const started = performance.now();
  let ok = false;
  state.lastError = null;
  try {
    const reply = await work();
    ok = true;
    showProgress(t('busy.restarting'));
    const r = await waitRunning();
    const seconds = num((performance.now() - started) / 1000, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    const text = typeof doneText === 'function' ? doneText(reply) : doneText;
    if (state.state === 'running') {
      showMessage(t('done.running', { text, seconds }), true);
    } else if (state.state === 'starting') {
      showMessage(t('done.starting', { text }), true);
    } else {
      showMessage(`${text} ${failedStart(r)}`, false);
    }
  } catch (err) {
    state.lastError = err;
    showError(err);
  }
  try {
    await refresh();
  } catch (err) {
    if (ok) showError(err);
  }
  showProgress('');
  setBusy(false);
  restoreFocus(back);
  return ok;
}

// One folder scanned again by the running server, without a restart: new
// files it missed reach the TVs.
async function rescanFolder(name, button) {
  button.disabled = true;
  try {
    await call({ act: 'rescan', name });
    showMessage(t('folders.rescanning', { name }), true);
  } catch (err) {
    showError(err);
    if (err.code === REPLY.FOLDER_GONE) await loadServer().catch(() => {});   // removed elsewhere meanwhile
  }
  button.disabled = state.state !== 'running';
  button.focus();
}

// The ticked kinds in the NAS's order ('' when none is ticked).
function mediaChosen() {
  return MEDIA_KINDS.filter((m) => $('media-' + m).checked).join(',');
}

function showMediaChoice() {
  const media = mediaChosen();
  if (!media) setCheck('media-check', t('media.none'), false);
  else setCheck('media-check', media === MEDIA_ALL ? t('media.all')
                                                   : t('media.only', { media: mediaLabel(media).toLowerCase() }), true);
}

function openFolderDialog(folder) {
  state.editing = folder;
  state.confirmedPath = null;
  $('folder-title').textContent = t(folder ? 'dialog.edit' : 'dialog.add');
  $('folder-name').value = folder ? folder.name : '';
  $('folder-path').value = folder ? folder.path : '';
  setCheck('name-check', '', false);
  setCheck('path-check', '', false);
  $('overlap-confirm').hidden = true;
  const media = (folder ? folder.media : MEDIA_ALL).split(',');
  for (const m of MEDIA_KINDS) $('media-' + m).checked = media.includes(m);
  showMediaChoice();
  $('folder-save').textContent = t('dialog.save');
  $('folder-save').disabled = false;
  $('discard-confirm').hidden = true;
  closePicker();
  state.dialogStart = dialogValues();
  state.dialog = folder ? 'edit:' + folder.name : 'add';
  saveView();
  $('folder-dialog').showModal();
}

function dialogValues() {
  return [$('folder-name').value, $('folder-path').value, mediaChosen()].join('\n');
}

// Closes the folder dialog, asking first when something was typed.
function requestCloseFolderDialog() {
  if (dialogValues() !== state.dialogStart && !state.busy) {
    $('discard-confirm').hidden = false;
    $('discard-keep').focus();
    return;
  }
  closeFolderDialog();
}

function closeFolderDialog() {
  $('discard-confirm').hidden = true;
  $('folder-dialog').close();
}

async function checkName() {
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
async function checkPath() {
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
    if (overlap.length) {
      const list = $('overlap-list');
      list.textContent = '';
      for (const n of overlap) list.appendChild(document.createElement('li')).textContent = n;
      $('overlap-confirm').hidden = false;
      setCheck('path-check', t('check.in_share', { share: where.share }), true);
    } else {
      setCheck('path-check', t('check.can_scan', { share: where.share }), true);
    }
    return { path: where.path, overlap };
  } catch (err) {
    setCheck('path-check', sessionEnded(err) ? '' : err.text, false);
    return null;
  }
}

async function saveFolder(event) {
  event.preventDefault();
  if (state.busy) return;
  setBusy(true);
  $('folder-save').textContent = t('dialog.checking');
  const [nameOk, where] = await Promise.all([checkName(), checkPath()]);
  setBusy(false);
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
  if (media !== MEDIA_ALL) params.media = media;
  $('folder-save').textContent = t('dialog.saving');
  const done = await apply(t(state.editing ? 'busy.save_folder' : 'busy.add_folder'),
                           () => call(params),
                           t(state.editing ? 'done.folder_changed' : 'done.folder_added', { name }));
  $('folder-save').textContent = t('dialog.save');
  if (done) {
    closeFolderDialog();
  } else {
    // the refused save's reason, beside the field it concerns
    const err = state.lastError;
    // (the list was read again after the refusal: is the folder still in it?)
    const gone = state.editing && !state.folders.some((f) => f.name === state.editing.name);
    if (err && gone && !sessionEnded(err)) {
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

// Opens the edit dialog of the folder called name, as the NAS has it now.
async function editFolder(name) {
  try {
    const r = await call({ act: 'get', name });
    openFolderDialog({ name: r.name, path: r.path, media: r.media });
  } catch (err) {
    showError(err);
    if (err.code === REPLY.FOLDER_GONE) await loadServer().catch(showError);
  }
}

function wire() {
  $('login-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!(await logIn($('login-token').value.trim()))) {
      $('login-why').textContent = t('login.wrong_key');
      $('login-token').setAttribute('aria-invalid', 'true');
      $('login-token').focus();
      return;
    }
    $('login-token').setAttribute('aria-invalid', 'false');
    start();
  });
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
  setInterval(watchServer, WATCH_MS);
  document.addEventListener('visibilitychange', () => { if (!document.hidden) watchServer(); });
  $('prev').addEventListener('click', () => { state.page--; renderFolders(); });
  $('next').addEventListener('click', () => { state.page++; renderFolders(); });
  $('page-number').addEventListener('change', () => {
    const n = parseInt($('page-number').value, 10);
    if (n >= 1) state.page = n - 1;
    renderFolders();
  });
  $('select-all').addEventListener('click', () => {
    for (const f of visibleFolders()) state.selected.add(f.name);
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
    renderFolders();
  });
  $('sort').addEventListener('change', () => {
    state.sort = $('sort').value;
    renderFolders();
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
    if (!(await askConfirm(t('folders.confirm_remove', { names: quotedList(names) }), t('folders.remove')))) return;
    apply(t('busy.remove'), () => call({ act: 'remove', name: names.join('/') }),
          t('done.remove', { names: quotedList(names) })).then((ok) => {
      if (ok) for (const n of names) state.selected.delete(n);
      updateButtons();
    });
  });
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
  $('tv-check').addEventListener('click', checkTvs);
  $('explain-open').addEventListener('click', () => {
    $('explain-result').textContent = '';
    $('explain-dialog').showModal();
  });
  $('explain-form').addEventListener('submit', explainPath);
  $('explain-browse').addEventListener('click', toggleExplainPicker);
  $('explain-up').addEventListener('click', () => explainBrowse($('explain-up').dataset.target || ''));
  $('explain-close').addEventListener('click', () => $('explain-dialog').close());
  for (const m of MEDIA_KINDS) $('media-' + m).addEventListener('change', showMediaChoice);
  $('picker-use').addEventListener('click', () => {
    $('folder-path').value = state.pickerPath;
    state.confirmedPath = null;
    closePicker();
    $('folder-path').focus();
    checkPath();
  });
  $('folder-cancel').addEventListener('click', requestCloseFolderDialog);
  $('discard-keep').addEventListener('click', () => {
    $('discard-confirm').hidden = true;
    $('folder-name').focus();
  });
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
      $('discard-confirm').hidden = true;
      $('folder-name').focus();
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
  $('explain-dialog').addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || $('explain-picker').hidden) return;
    e.preventDefault();
    toggleExplainPicker();
    $('explain-browse').focus();
  });
  $('confirm-cancel').addEventListener('click', () => $('confirm-dialog').close(''));
  $('login-dialog-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!(await logIn($('login-dialog-token').value.trim()))) {
      $('login-dialog-why').textContent = t('login.wrong_key');
      $('login-dialog-token').focus();
      return;
    }
    $('login-dialog').close();
  });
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
function askConfirm(text, yes) {
  const dialog = $('confirm-dialog');
  $('confirm-text').textContent = text;
  $('confirm-ok').textContent = yes;
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    dialog.showModal();
    $('confirm-cancel').focus();
  });
}

// The language switch: every language by its own name; a change is
// remembered and the page's words follow at once.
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
    refresh().catch(showError);
  });
}

const asked = new URLSearchParams(location.search).get('lang');
setLanguage(asked || chooseLanguage());
applyMarkup();
readView();
whenSessionEnds(showLogin);
hooks.rescan = rescanFolder;
wireLanguage();
wire();
window.addEventListener('hashchange', start);
start();
