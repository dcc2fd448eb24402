// Settings page of the media server app.  Every action is one request to
// the app's API; every reply is checked, and failures are shown with their
// code.
'use strict';

const API = '/kelvara/api';
const PAGE_SIZE = 10;

// Messages for the error replies that carry no text of their own.
const CODE_TEXT = {
  5000: 'Your NAS session has expired. Please log in again.',
  5301: 'The request was not understood.',
  5302: 'A required value is missing or invalid.',
};

const state = { start: 0, total: 0, folders: [], editing: null, overlap: null };
const $ = (id) => document.getElementById(id);

// Sends one request; resolves to the reply object.  A reply with
// "success" false is turned into an exception carrying its code.
async function call(params) {
  let reply;
  try {
    const response = await fetch(API, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams(params).toString(),
      credentials: 'same-origin',
    });
    reply = await response.json();
  } catch (e) {
    throw { code: 0, text: 'The NAS did not answer (' + e.message + ').' };
  }
  if (reply.success) return reply;
  if (reply.error_code === 5000) showLogin();
  throw { code: reply.error_code, text: reply.error_msg || CODE_TEXT[reply.error_code] ||
          'The request failed.', reply: reply };
}

function showMessage(text, ok) {
  const box = $('message');
  box.textContent = text;
  box.className = ok ? 'message ok' : 'message';
  box.hidden = false;
}

function showError(err) {
  showMessage('Error ' + err.code + ': ' + err.text, false);
}

function showLogin() {
  $('app').hidden = true;
  $('login').hidden = false;
}

// Date and time in the NAS's formats: DateFormat 1 YYYY/MM/DD,
// 2 MM/DD/YYYY, 3 DD/MM/YYYY; TimeFormat 0 24-hour, 1 12-hour.
function formatScanTime(r) {
  if (!r.scan_year) return 'never';
  const p = (n) => String(n).padStart(2, '0');
  const y = r.scan_year, m = p(r.scan_month), d = p(r.scan_day);
  const date = r.date_format === 1 ? `${y}/${m}/${d}`
             : r.date_format === 2 ? `${m}/${d}/${y}` : `${d}/${m}/${y}`;
  let time;
  if (r.time_format === 1) {
    const h = r.scan_hour % 12 || 12;
    time = `${h}:${p(r.scan_minute)}:${p(r.scan_second)} ${r.scan_hour < 12 ? 'AM' : 'PM'}`;
  } else {
    time = `${p(r.scan_hour)}:${p(r.scan_minute)}:${p(r.scan_second)}`;
  }
  return date + ' ' + time;
}

const STATUS = [['Running', 'running'], ['Stopped', 'stopped'],
                ['Interface unavailable', 'unavailable']];

async function loadServer() {
  const r = await call({ act: 'show', tab: 'share', start: state.start, limit: PAGE_SIZE });
  const [label, cls] = STATUS[r.status] || ['Unknown', ''];
  $('status').textContent = label;
  $('status').className = 'badge ' + cls;
  $('server-name').value = r.server_name;
  $('scan-time').textContent = formatScanTime(r);
  state.total = r.total;
  state.folders = r.data;
  renderFolders();
  return r;
}

function renderFolders() {
  const body = $('folders').tBodies[0];
  body.textContent = '';
  for (const f of state.folders) {
    const row = body.insertRow();
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = f.name;
    box.addEventListener('change', updateButtons);
    row.insertCell().appendChild(box);
    row.insertCell().textContent = f.name;
    row.insertCell().textContent = f.path;
  }
  if (!state.folders.length) {
    body.insertRow().insertCell().textContent = 'No scan folders yet.';
  }
  const last = Math.min(state.start + PAGE_SIZE, state.total);
  $('page-info').textContent = state.total ? `${state.start + 1}–${last} of ${state.total}` : '';
  $('prev').disabled = state.start === 0;
  $('next').disabled = state.start + PAGE_SIZE >= state.total;
  updateButtons();
}

function selectedNames() {
  return [...document.querySelectorAll('#folders tbody input:checked')].map((b) => b.value);
}

function updateButtons() {
  const n = selectedNames().length;
  $('edit').disabled = n !== 1;
  $('remove').disabled = n === 0;
}

async function loadPreferences() {
  const [pref, ifs] = await Promise.all([call({ act: 'show', tab: 'preference' }),
                                         call({ act: 'list_if' })]);
  const select = $('bind-interface');
  select.textContent = '';
  for (const i of ifs.data) {
    const option = new Option(i.bind_interface, i.bind_interface);
    select.add(option);
  }
  select.value = pref.bind_interface;
  $('tc-audio').checked = (pref.transcode & 1) !== 0;
  $('tc-photo').checked = (pref.transcode & 2) !== 0;
}

async function checkVolume() {
  try {
    await call({ act: 'check_volume' });
    $('readonly').hidden = true;
  } catch (err) {
    if (err.code === 5051) $('readonly').hidden = false;
    else throw err;
  }
}

async function refresh() {
  await Promise.all([loadServer(), loadPreferences(), checkVolume()]);
  $('login').hidden = true;
  $('app').hidden = false;
}

// Runs an action and reports its outcome; the page is then reloaded.
async function act(work, done) {
  try {
    await work();
    if (done) showMessage(done, true);
    await refresh();
  } catch (err) {
    showError(err);
  }
}

// ---- the folder dialog ---------------------------------------------

function openFolderDialog(folder) {
  state.editing = folder;
  state.overlap = null;
  $('folder-title').textContent = folder ? 'Edit folder' : 'Add folder';
  $('folder-name').value = folder ? folder.name : '';
  $('folder-path').value = folder ? folder.path : '';
  for (const id of ['name-check', 'path-check']) {
    $(id).textContent = '';
    $(id).className = 'check';
  }
  $('overlap-confirm').hidden = true;
  $('folder-save').textContent = 'Save';
  $('folder-dialog').showModal();
}

function setCheck(id, text, ok) {
  $(id).textContent = text;
  $(id).className = ok ? 'check ok' : 'check';
}

async function checkName() {
  const name = $('folder-name').value;
  if (!name) return setCheck('name-check', '', false) || false;
  const params = { act: 'test_name', name: name };
  if (state.editing) params.old_name = state.editing.name;
  try {
    await call(params);
    setCheck('name-check', 'The name is free.', true);
    return true;
  } catch (err) {
    setCheck('name-check', 'Error ' + err.code + ': ' + err.text, false);
    return false;
  }
}

// Checks the path; resolves to the names of folders it would contain
// ([] when none), or null when the path cannot be used.
async function checkPath() {
  const path = $('folder-path').value;
  state.overlap = null;
  $('overlap-confirm').hidden = true;
  if (!path) return null;
  const params = { act: 'test_path', path: path };
  if (state.editing) params.old_path = state.editing.path;
  try {
    const r = await call(params);
    const names = r.data.map((d) => d.name);
    if (names.length) {
      const list = $('overlap-list');
      list.textContent = '';
      for (const n of names) list.appendChild(document.createElement('li')).textContent = n;
      $('overlap-confirm').hidden = false;
      setCheck('path-check', '', true);
    } else {
      setCheck('path-check', 'The path can be scanned.', true);
    }
    state.overlap = names;
    return names;
  } catch (err) {
    const why = err.reply && err.reply.overlap
      ? (err.code === 5008 ? 'The folder "' + err.reply.overlap + '" already scans this path.'
                           : 'This path lies inside the folder "' + err.reply.overlap + '".')
      : err.text;
    setCheck('path-check', 'Error ' + err.code + ': ' + why, false);
    return null;
  }
}

async function saveFolder(event) {
  event.preventDefault();
  const [nameOk, overlap] = await Promise.all([checkName(), checkPath()]);
  if (!nameOk || overlap === null) return;
  if (overlap.length && $('folder-save').textContent !== 'Replace and save') {
    $('folder-save').textContent = 'Replace and save';   // the person confirms first
    return;
  }
  const params = state.editing
    ? { act: 'edit', name: state.editing.name, new_name: $('folder-name').value,
        path: $('folder-path').value }
    : { act: 'add', name: $('folder-name').value, path: $('folder-path').value };
  if (overlap.length) params.overlap = overlap.join('/');
  try {
    await call(params);
    $('folder-dialog').close();
    await act(async () => {}, state.editing ? 'The folder was changed.' : 'The folder was added.');
  } catch (err) {
    setCheck('path-check', 'Error ' + err.code + ': ' + err.text, false);
    showError(err);
  }
}

// ---- wiring ---------------------------------------------------------

function wire() {
  $('login-form').addEventListener('submit', (e) => {
    e.preventDefault();
    document.cookie = 'nas_sid=' + encodeURIComponent($('login-token').value.trim()) +
                      '; path=/; SameSite=Strict';
    start();
  });
  $('name-form').addEventListener('submit', (e) => {
    e.preventDefault();
    act(() => call({ act: 'set', server_name: $('server-name').value }), 'The server was renamed.');
  });
  $('pref-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const transcode = ($('tc-audio').checked ? 1 : 0) | ($('tc-photo').checked ? 2 : 0);
    act(() => call({ act: 'set_transcode', transcode: transcode,
                     bind_interface: $('bind-interface').value }), 'The settings were applied.');
  });
  $('rescan').addEventListener('click', () => act(() => call({ act: 'scan' }), 'A rescan was started.'));
  $('prev').addEventListener('click', () => {
    state.start = Math.max(0, state.start - PAGE_SIZE);
    loadServer().catch(showError);
  });
  $('next').addEventListener('click', () => {
    state.start += PAGE_SIZE;
    loadServer().catch(showError);
  });
  $('add').addEventListener('click', () => openFolderDialog(null));
  $('edit').addEventListener('click', async () => {
    try {
      const r = await call({ act: 'get', name: selectedNames()[0] });
      openFolderDialog({ name: r.name, path: r.path });
    } catch (err) {
      showError(err);
    }
  });
  $('remove').addEventListener('click', () => {
    const names = selectedNames();
    if (!confirm('Stop scanning ' + names.join(', ') + '?')) return;
    act(() => call({ act: 'remove', name: names.join('/') }), 'Removed: ' + names.join(', ') + '.');
  });
  $('folder-name').addEventListener('change', checkName);
  $('folder-path').addEventListener('change', () => {
    $('folder-save').textContent = 'Save';
    checkPath();
  });
  $('folder-cancel').addEventListener('click', () => $('folder-dialog').close());
  $('folder-form').addEventListener('submit', saveFolder);
}

// A login link may carry the session key: #login=<key>.
function takeLoginFromAddress() {
  const m = location.hash.match(/^#login=([0-9a-f]+)$/);
  if (!m) return;
  document.cookie = 'nas_sid=' + m[1] + '; path=/; SameSite=Strict';
  history.replaceState(null, '', location.pathname);
}

// Loads everything; a missing session shows the login panel instead.
function start() {
  takeLoginFromAddress();
  refresh().then(() => {
    if ($('message').className !== 'message ok') $('message').hidden = true;
  }).catch((err) => {
    if (err.code === 5000) showMessage(CODE_TEXT[5000], false);
    else showError(err);
  });
}

wire();
window.addEventListener('hashchange', start);
start();
