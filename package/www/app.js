// Settings page of the media server app.  Every action is one request to
// the app's API; every reply is checked, and failures are told in plain
// words (messages.js) with the technical text kept under "Details", in the
// owner's language (i18n.js).
import { MEDIA_ALL, MEDIA_KINDS, REPLY, STATUS, TRANSCODE } from './codes.js';
import { LANGUAGES, applyMarkup, chooseLanguage, language, list as quotedList, num, setLanguage, t, tn } from './i18n.js';
import { explain, failedStart, technical } from './messages.js';

const LOGIN = '/nas/login';
const API = '/kelvara/api';
const PAGE_SIZE = 10;
// How long the page waits for the media server to run again after a change.
const RESTART_WAIT_MS = 30000;

const state = {
  folders: [],          // every scan folder, as the NAS sent them
  selected: new Set(),  // ticked names, kept across pages and refreshes
  page: 0,
  filter: '',
  sort: 'name',
  status: null,
  busy: false,
  lastError: null,      // why the last change failed
  editing: null,
  confirmedPath: null,  // the path whose replacements were confirmed
  pickerPath: '',
};
const $ = (id) => document.getElementById(id);

// ---- requests ---------------------------------------------------------

// Sends one request; resolves to the reply object.  A failed reply (or no
// answer) becomes an exception with its code, the plain sentence and the
// technical text.
async function call(params) {
  let reply = null;
  try {
    const response = await fetch(API, {
      method: 'POST',
      // the header marks the page's own requests: the NAS takes changes only with it
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Kelvara-Request': '1' },
      body: new URLSearchParams(params).toString(),
      credentials: 'same-origin',
    });
    reply = await response.json();
  } catch (e) {
    throw { code: 0, text: explain(params, 0, null), tech: technical(params, 0, null, e.message) };
  }
  if (reply.success) return reply;
  if (reply.error_code === REPLY.SESSION_ENDED) showLogin(reply);
  throw { code: reply.error_code, reply, text: explain(params, reply.error_code, reply),
          tech: technical(params, reply.error_code, reply) };
}

// ---- messages and progress ---------------------------------------------

function showMessage(text, ok, tech) {
  $('message-text').textContent = text;
  $('message').className = ok ? 'message ok' : 'message';
  $('message').hidden = false;
  $('message-details').hidden = !tech;
  $('message-tech').textContent = tech || '';
}

function showError(err) {
  showMessage(err.text, false, err.tech);
}

function hideMessage() {
  $('message').hidden = true;
}

function showProgress(text) {
  $('progress-text').textContent = text;
  $('progress').hidden = !text;
  // (while a dialog is open the rest of the page is out of reach: its
  // progress is said inside it)
  $('folder-progress').textContent = $('folder-dialog').open ? text : '';
}

// Sets a live text only when it changes, so that a refresh that finds the
// same says nothing.
function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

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

// ---- the server ---------------------------------------------------------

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

// ---- the folder list ------------------------------------------------------

function visibleFolders() {
  const f = state.filter.toLowerCase();
  const list = f ? state.folders.filter((x) => x.name.toLowerCase().includes(f) ||
                                              x.path.toLowerCase().includes(f))
                 : state.folders.slice();
  const key = state.sort;
  list.sort((a, b) => a[key].localeCompare(b[key], undefined, { numeric: true, sensitivity: 'base' }) ||
                      a.name.localeCompare(b.name));
  return list;
}

function renderFolders() {
  const list = visibleFolders();
  const pages = Math.max(1, Math.ceil(list.length / PAGE_SIZE));
  state.page = Math.min(state.page, pages - 1);   // stays valid after removals
  const first = state.page * PAGE_SIZE;
  const shown = list.slice(first, first + PAGE_SIZE);

  const body = $('folders').tBodies[0];
  body.textContent = '';
  for (const f of shown) {
    const row = body.insertRow();
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = f.name;
    box.checked = state.selected.has(f.name);
    box.setAttribute('aria-label', t('folders.select', { name: f.name }));
    box.addEventListener('change', () => {
      if (box.checked) state.selected.add(f.name); else state.selected.delete(f.name);
      updateButtons();
    });
    row.setAttribute('role', 'row');
    const cell = (cls) => {
      const c = row.insertCell();
      c.setAttribute('role', 'cell');
      if (cls) c.className = cls;
      return c;
    };
    cell().appendChild(box);
    cell('name').textContent = f.name;
    // where it lies in the shares, then the whole path for those who want it
    const where = cell('path');
    where.appendChild(document.createElement('span')).textContent = folderPlace(f.path);
    const whole = where.appendChild(document.createElement('span'));
    whole.className = 'full-path';
    whole.textContent = f.path;
    const serves = cell('serves');
    serves.textContent = mediaLabel(f.media);
    const items = cell('items');
    items.dataset.name = f.name;
    const rescan = document.createElement('button');
    rescan.type = 'button';
    rescan.className = 'row-rescan';
    rescan.textContent = t('folders.rescan');
    rescan.setAttribute('aria-label', t('folders.rescan_named', { name: f.name }));
    rescan.disabled = state.state !== 'running';
    rescan.addEventListener('click', () => rescanFolder(f.name, rescan));
    cell('rescan').appendChild(rescan);
  }
  if (!shown.length) {
    const row = body.insertRow();
    row.setAttribute('role', 'row');
    const only = row.insertCell();
    only.setAttribute('role', 'cell');
    only.colSpan = 6;
    only.textContent = t(state.folders.length ? 'folders.none_match' : 'folders.none');
  }
  setText($('page-info'), list.length
    ? t('folders.range', { first: num(first + 1), last: num(first + shown.length), total: num(list.length) }) : '');
  $('prev').disabled = state.page === 0;
  $('next').disabled = state.page >= pages - 1;
  $('page-number').value = String(state.page + 1);
  $('page-number').max = String(pages);
  $('page-count').textContent = t('folders.page_of', { pages: num(pages) });
  state.shownCount = list.length;
  saveView();
  updateButtons();
  loadCounts(shown.map((f) => f.name));
}

function selectedNames() {
  return state.folders.filter((f) => state.selected.has(f.name)).map((f) => f.name);
}

function updateButtons() {
  const n = selectedNames().length;
  $('edit').disabled = n !== 1;
  $('remove').disabled = n === 0;
  $('selected-info').textContent = n ? tn('folders.selected', n) : '';
  const boxes = [...document.querySelectorAll('#folders tbody input[type=checkbox]')];
  $('select-page').checked = boxes.length > 0 && boxes.every((b) => b.checked);
  // every folder of the page ticked: all the others (as filtered) are offered
  const listed = visibleFolders();
  const allTicked = listed.length > 0 && listed.every((f) => state.selected.has(f.name));
  $('select-all').hidden = !$('select-page').checked || allTicked || listed.length <= boxes.length;
  $('select-all').textContent = tn('folders.select_all', listed.length);
  $('select-none').hidden = n < 2;
}

function countText(c) {
  if (!c.found) return t('folders.not_scanned');
  return t('folders.counts', { audio: num(c.audio), video: num(c.video), photo: num(c.photo) });
}

// The media server's item counts for the folders on screen; while it is
// stopped there are none, and a failure leaves the cells empty.
// Asked a moment after the list settles, so typing in the filter or paging
// quickly sends one request, not one per keystroke.
// Up to TOTALS_MAX folders, every folder is counted, which gives the totals
// a TV sees; with more only those on screen are (the totals are left out).
const TOTALS_MAX = 100;
let countsAsked = 0, countsTimer = null;
function loadCounts(names) {
  const ask = ++countsAsked;
  clearTimeout(countsTimer);
  if (state.state !== 'running') {
    $('tv-totals').hidden = true;
    return;
  }
  const all = state.folders.length <= TOTALS_MAX ? state.folders.map((f) => f.name) : names;
  if (!all.length) return;
  countsTimer = setTimeout(() => askCounts(all, ask, all !== names), 250);
}

async function askCounts(names, ask, everyFolder) {
  try {
    const r = await call({ act: 'item_count', name: names.join('/') });
    if (ask !== countsAsked) return;
    for (const c of r.data) {
      for (const cell of document.querySelectorAll('#folders td.items')) {
        if (cell.dataset.name === c.name) cell.textContent = countText(c);
      }
    }
    if (everyFolder && r.running) showTotals(r.data);
  } catch (err) {
    if (err.code === REPLY.SESSION_ENDED) showError(err);
  }
}

// What the TVs see in all, and after a scan how many items it brought.
function showTotals(counts) {
  state.counts = counts;
  const sum = (k) => counts.reduce((n, c) => n + (c[k] || 0), 0);
  const [audio, video, photo] = [sum('audio'), sum('video'), sum('photo')];
  $('tv-totals').textContent = t('folders.totals', { songs: tn('count.songs', audio), videos: tn('count.videos', video),
                                                    photos: tn('count.photos', photo) });
  $('tv-totals').hidden = false;
  const total = audio + video + photo;
  // (a scan may come in several bursts: counted from before the first)
  if (state.totalBeforeScan !== undefined && !state.wasScanning && total > state.totalBeforeScan) {
    $('scan-progress').textContent += ' ' + tn('scan.new_items', total - state.totalBeforeScan);
    state.totalBeforeScan = undefined;
  }
  if (!state.wasScanning && state.totalBeforeScan === undefined) state.idleTotal = total;
}

// ---- preferences ----------------------------------------------------------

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

// The shares, longest path first, for telling where a folder lies.
async function loadShares() {
  try {
    const r = await call({ act: 'browse', path: '' });
    state.shares = r.data.map((d) => ({ name: d.name, path: d.path })).sort((a, b) => b.path.length - a.path.length);
  } catch (err) {
    state.shares = [];
  }
}

// Where a folder lies, in the words of the NAS's shares: "Music › Rock".
function folderPlace(path) {
  const share = (state.shares || []).find((x) => path === x.path || path.startsWith(x.path + '/'));
  if (!share) return path;
  return [share.name, ...path.slice(share.path.length).split('/').filter(Boolean)].join(' › ');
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

// ---- applying a change ------------------------------------------------------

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

// The NAS looks at its media server as a TV would, and says in one sentence
// what a TV gets or the first thing that stands in the way.
function tvCheckText(r) {
  let text;
  if (r.found && !r.failed_step) {
    const folders = r.folders || [];
    text = folders.length ? t('tv.seen', { name: r.name, address: r.address, folders: quotedList(folders) })
                          : t('tv.seen_empty', { name: r.name, address: r.address });
    text = r.found_after < 0.05 ? t('tv.at_once', { text })
      : t('tv.after', { text, seconds: num(r.found_after, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) });
  } else if (r.failed_step === 'interface') {
    text = t('tv.interface', { port: r.interface });
  } else if (r.failed_step === 'search') {
    text = state.state === 'stopped' ? t('tv.stopped') : t('tv.no_answer', { port: r.interface });
  } else {
    text = t('tv.unreadable', { name: r.name || t('tv.the_server'), address: r.address });
  }
  const others = (r.others || []).map((o) => o.name || o.address).filter(Boolean);
  if (others.length) text = t('tv.others', { text, names: quotedList(others) });
  return text;
}

async function checkTvs() {
  const button = $('tv-check');
  button.disabled = true;
  $('tv-result').hidden = false;
  $('tv-result').textContent = t('tv.looking');
  try {
    $('tv-result').textContent = tvCheckText(await call({ act: 'tv_check' }));
  } catch (err) {
    $('tv-result').textContent = err.text;
  }
  button.disabled = false;
}

// "Why isn't this file on my TV?": the one reason, in words an owner knows.
const KINDS = ['Audio', 'Video', 'Photos'];

function explainText(r) {
  const kind = t(KINDS.includes(r.kind) ? 'kind.' + r.kind : 'kind.files');
  switch (r.reason) {
    case 'missing': return t('explain.missing');
    case 'outside': return r.share ? t('explain.outside_share', { share: r.share }) : t('explain.outside');
    case 'system_folder': return t('explain.system_folder', { name: r.name });
    case 'file_type': return r.extension ? t('explain.file_type', { extension: r.extension, types: r.types })
                                         : t('explain.no_extension', { types: r.types });
    case 'media_type': return t('explain.media_type', { folder: r.folder, media: mediaLabel(r.media).toLowerCase(),
                                                        kind });
    case 'unreadable': return t('explain.unreadable');
    case 'stopped': return t('explain.stopped');
    case 'scanning': return t('explain.scanning', { folder: r.folder });
    case 'not_in_library': return t('explain.not_in_library', { folder: r.folder });
    case 'on_tv': return r.kind ? t('explain.on_tv', { folder: r.folder, kind: r.kind })
                                : t('explain.on_tv_folder', { folder: r.folder });
    default: return t('explain.unknown');
  }
}

// The explain dialog's own picker: shares, folders and the files in them.
async function explainBrowse(path) {
  try {
    const params = { act: 'browse', path };
    if (path) params.files = 1;
    const r = await call(params);
    $('explain-where').textContent = r.path || t('picker.shares');
    $('explain-up').disabled = !r.path;
    $('explain-up').dataset.target = r.parent;
    const list = $('explain-list');
    list.textContent = '';
    const entry = (text, title, action) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = text;
      button.title = title;
      button.addEventListener('click', action);
      list.appendChild(document.createElement('li')).appendChild(button);
    };
    for (const d of r.data) entry(`${d.name}/`, d.path, () => explainBrowse(d.path));
    for (const f of r.files || []) {
      entry(f.name, f.path, () => {
        $('explain-path').value = f.path;
        $('explain-picker').hidden = true;
        $('explain-browse').setAttribute('aria-expanded', 'false');
        $('explain-ask').click();
      });
    }
    if (!list.children.length) list.appendChild(document.createElement('li')).textContent = t('picker.nothing');
    list.querySelector('button')?.focus();
  } catch (err) {
    $('explain-result').textContent = err.text;
  }
}

function toggleExplainPicker() {
  const picker = $('explain-picker');
  picker.hidden = !picker.hidden;
  $('explain-browse').setAttribute('aria-expanded', String(!picker.hidden));
  if (!picker.hidden) {
    const typed = $('explain-path').value.trim();
    explainBrowse(typed ? typed.replace(/\/[^/]*$/, '') : '');
  }
}

async function explainPath(event) {
  event.preventDefault();
  const path = $('explain-path').value.trim();
  if (!path) return;
  $('explain-result').textContent = t('explain.looking');
  try {
    $('explain-result').textContent = explainText(await call({ act: 'explain', path }));
  } catch (err) {
    $('explain-result').textContent = err.text;
  }
}

// ---- the folder dialog ------------------------------------------------------

// The kinds of media a folder serves, as the NAS writes them, and their
// words on the page.
function mediaLabel(media) {
  if (!media || media === MEDIA_ALL) return t('media.everything');
  return media.split(',').map((m) => (MEDIA_KINDS.includes(m) ? t('media.' + m) : m)).join(', ');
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

// The field each check speaks of.
const CHECKED = { 'name-check': 'folder-name', 'path-check': 'folder-path', 'media-check': 'media-audio' };

function setCheck(id, text, ok) {
  $(id).textContent = text;
  $(id).className = ok ? 'check ok' : 'check';
  const field = $(CHECKED[id]);
  if (field) {
    field.setAttribute('aria-describedby', id);
    field.setAttribute('aria-invalid', !ok && text ? 'true' : 'false');
  }
}

// A check that failed because the session ended says nothing beside the
// field: the login says it.
const sessionEnded = (err) => err.code === REPLY.SESSION_ENDED;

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

// ---- the folder picker ------------------------------------------------------

function closePicker() {
  $('picker').hidden = true;
  $('browse').setAttribute('aria-expanded', 'false');
}

// Shows the shares (path '') or the folders inside path, those whose name
// contains filter when one is given.  A reply lists at most 1,000 folders
// and says how many more there are.
async function browseTo(path, filter = '') {
  try {
    const params = { act: 'browse', path };
    if (filter) params.filter = filter;
    const r = await call(params);
    if (r.path !== state.pickerPath || !filter) $('picker-filter').value = filter;
    state.pickerPath = r.path;
    $('picker-where').textContent = r.path ? r.path : t('picker.shares');
    $('picker-up').disabled = !r.path;
    $('picker-up').dataset.target = r.parent;
    $('picker-use').disabled = !r.path;
    const list = $('picker-list');
    list.textContent = '';
    for (const d of r.data) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = d.name;
      button.title = d.path;
      button.addEventListener('click', () => browseTo(d.path).then(() => focusPicker()));
      list.appendChild(document.createElement('li')).appendChild(button);
    }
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
function focusPicker(name) {
  const buttons = [...$('picker-list').querySelectorAll('button')];
  const target = buttons.find((b) => b.textContent === name) || buttons[0] || $('picker-use');
  (target.disabled ? $('picker-up') : target).focus();
}

// Lists again, narrowed to the typed name, once typing pauses.
function filterPicker() {
  clearTimeout(state.filterTimer);
  state.filterTimer = setTimeout(
    () => browseTo(state.pickerPath || '', $('picker-filter').value.trim()), 250);
}

async function openPicker() {
  if (!$('picker').hidden) return closePicker();
  $('picker').hidden = false;
  $('browse').setAttribute('aria-expanded', 'true');
  const typed = $('folder-path').value.trim();
  if (!typed || !(await browseTo(typed))) await browseTo('');
}

// ---- the view in the address ------------------------------------------------

// The list's filter, sort and page and the open dialog live in the address
// (besides the language), so that a refresh keeps them.
function saveView() {
  const q = new URLSearchParams(location.search);
  const put = (key, value) => (value ? q.set(key, value) : q.delete(key));
  put('filter', state.filter);
  put('sort', state.sort !== 'name' ? state.sort : '');
  put('page', state.page ? String(state.page + 1) : '');
  put('dialog', state.dialog || '');
  const text = q.toString();
  const url = location.pathname + (text ? '?' + text : '') + location.hash;
  if (url !== location.pathname + location.search + location.hash) history.replaceState(null, '', url);
}

function readView() {
  const q = new URLSearchParams(location.search);
  state.filter = q.get('filter') || '';
  state.sort = q.get('sort') === 'path' ? 'path' : 'name';
  state.page = Math.max(0, (parseInt(q.get('page'), 10) || 1) - 1);
  state.reopen = q.get('dialog') || '';
  $('filter').value = state.filter;
  $('sort').value = state.sort;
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

// ---- wiring -------------------------------------------------------------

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

// The NAS's login step sets the session cookie itself (HttpOnly: no script
// ever sees it); the page only hands it the key.
// Resolves to whether the NAS took the key.
async function logIn(key) {
  try {
    const response = await fetch(LOGIN, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ key, app: 'kelvara' }).toString(),
      credentials: 'same-origin',
    });
    return response.ok && (await response.json()).success === true;
  } catch (e) {
    // the settings' own request then tells that the session is missing
    return false;
  }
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
wireLanguage();
wire();
window.addEventListener('hashchange', start);
start();
