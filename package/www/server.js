// The media server as the page shows it (state, last scan, warnings, the
// preferences) and the changes applied to it: busy until the reply, then
// until the server runs again, the outcome told once.
import { call } from './api.js';
import { MEDIA_ALL, REPLY, STATUS, TRANSCODE } from './codes.js';
import { followScan, loadShares, recountShown, renderFolders, showNothingSeen } from './folders.js';
import { list as quotedList, locale, num, t, tn } from './i18n.js';
import { failedStart, failureCause } from './messages.js';
import { $, hideMessage, holdsClaim, setText, showError, showMessage, showProgress, state } from './page.js';

// How long the page waits for the media server to run again after a change.
const RESTART_WAIT_MS = 30000;

// While a change is applied, every control of the page and the dialog is
// disabled, so a second click cannot send it again.
export function setBusy(busy) {
  state.busy = busy;
  $('controls').disabled = busy;
  $('folder-fields').disabled = busy;
  $('start-server').disabled = busy;
  $('repair').disabled = busy;
  document.body.setAttribute('aria-busy', busy ? 'true' : 'false');
  // the steps of a change (stopped, running, the list read again) are not
  // announced one by one: the message at the end tells what happened
  $('status').setAttribute('aria-live', busy ? 'off' : 'polite');
}

// While the controls are disabled, the focus rests on the line that says
// what is being done (in the dialog when one is open), never on the page's
// body where a keyboard or screen reader loses its place.
const PROGRESS = ['progress', 'folder-progress'];

function holdFocus() {
  const active = document.activeElement;
  if (active && active !== document.body && !active.disabled && !active.closest('fieldset:disabled')) return;
  const spot = $($('folder-dialog').open ? 'folder-progress' : 'progress');
  spot.tabIndex = -1;
  spot.focus();
}

// Focus back on the control used, or, when that is gone or disabled, on
// the nearest sensible one (after a removal: the list).
export function restoreFocus(back) {
  const active = document.activeElement;
  if (active && active !== document.body && !PROGRESS.includes(active.id)) return;
  const usable = (el) => el && el.isConnected && !el.disabled && el.offsetParent !== null;
  const next = [back, document.querySelector('#folders tbody input[type=checkbox]'), $('add')].find(usable);
  next?.focus();
}

// Date and time in the NAS's formats: DateFormat 1 YYYY/MM/DD,
// 2 MM/DD/YYYY, 3 DD/MM/YYYY; TimeFormat 0 24-hour, 1 12-hour; then the
// NAS's time zone.
export function formatScanTime(r) {
  if (!r.scan_year) return t('server.never');
  const p = (n) => String(n).padStart(2, '0');
  const y = r.scan_year, m = p(r.scan_month), d = p(r.scan_day);
  const date = r.date_format === 1 ? `${y}/${m}/${d}`
             : r.date_format === 2 ? `${m}/${d}/${y}` : `${d}/${m}/${y}`;
  let time;
  if (r.time_format === 1) {
    // the 12-hour clock as the page's language writes it (the marker
    // before the time in Japanese, Chinese and Korean); the NAS's own
    // figures, read as UTC so that no zone moves them
    const at = new Date(Date.UTC(2000, 0, 1, r.scan_hour, r.scan_minute, r.scan_second));
    time = new Intl.DateTimeFormat(locale(), {
      hour: 'numeric', minute: '2-digit', second: '2-digit', hour12: true, timeZone: 'UTC',
    }).format(at);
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

export function showStatus(r) {
  const word = STATES[r.state] ? r.state : (r.status === STATUS.RUNNING ? 'running' : 'stopped');
  // once it runs again, the counts (which it could not give before) are asked
  const runsAgain = word === 'running' && state.state && state.state !== 'running';
  state.state = word;
  holdsClaim(word);
  if (runsAgain) setTimeout(renderFolders, 0);
  else if (word !== 'running') showNothingSeen();
  // the chosen port missing says more than "stopped" or "starting"
  const noPort = r.status === STATUS.UNAVAILABLE && word !== 'running' && word !== 'waiting';
  let [label, cls] = [t('state.' + word), STATES[word]];
  if (noPort) [label, cls] = [t('state.unavailable'), 'unavailable'];
  setText($('status'), label);
  $('status').className = 'badge ' + cls;
  const down = word === 'stopped' || word === 'failing';
  $('start-server').hidden = !down;
  // a repair throws the library away: offered only when it is at fault
  $('repair').hidden = word !== 'failing' || failureCause(r) !== 'library';
  // one way to bring a stopped server back: Start (it scans as it starts)
  $('rescan').hidden = down;
  for (const b of document.querySelectorAll('.row-rescan')) b.disabled = word !== 'running';
  let detail = '', words = '';
  if (word === 'failing') {
    // the cause and what to do; the daemon's own words for support (the
    // sentence promises details: without its words, what the page knows)
    detail = t('state.cause.' + failureCause(r));
    words = r.state_detail || `state=${r.state} · cause=${failureCause(r)} · status=${r.status}`;
  } else if (word === 'waiting') {
    detail = t('state.waiting_detail');
  } else if (noPort) {
    detail = t('state.unavailable_detail');
  } else if (r.state_detail) {
    // a note while starting or running: the server had hung and was
    // started again, or else the library is being built anew (the
    // supervisor's own words are in its log)
    detail = t(r.state_cause === 'hung' ? 'state.hung' : 'state.rebuilding');
  }
  // a change held back while a TV plays, and the way to apply it anyway
  $('change-waits').hidden = !r.change_waits;
  $('state-detail').textContent = detail;
  $('state-detail').hidden = !detail;
  setText($('state-words'), words);
  $('state-support').hidden = !words;
  showScanning(r);
  showWatchWarning(r);
}

// New files reach the TVs by themselves only where the NAS can watch the
// folder: not beyond the kernel's limit, nor on network drives; and only
// files the media server may read can be played.
export function showWatchWarning(r) {
  const lines = [];
  if (r.watch_short) lines.push(t('warn.watch_short', { dirs: num(r.watch_dirs), limit: num(r.watch_limit) }));
  const network = (r.network_folders || '').split('/').filter(Boolean);
  if (network.length) lines.push(tn('warn.network', network.length, { names: quotedList(network) }));
  // files TVs list but cannot play: counted by the NAS after each start
  const unreadable = (r.unreadable_folders || '').split('/').filter(Boolean);
  if (r.unreadable_files > 0 && unreadable.length) {
    lines.push(tn('warn.unreadable', r.unreadable_files, { names: quotedList(unreadable) }));
  }
  // files the NAS keeps from the media server: the first one named
  if (r.kept_files > 0) lines.push(t('warn.kept', { name: r.kept_file }));
  $('watch-warning').textContent = lines.join(' ');
  $('watch-warning').hidden = !lines.length;
}

// While the media server imports, which folder it is busy with; once it
// is done, when it finished.
export function showScanning(r) {
  const line = $('scan-progress');
  if (r.scanning) {
    const path = r.scan_path || '';
    const folder = state.folders.find((f) => path === f.path || path.startsWith(f.path + '/'));
    const file = folder && path !== folder.path ? path.slice(folder.path.length + 1) : '';
    const text = folder ? t('scan.folder', { name: folder.name }) : t('scan.any');
    line.textContent = file ? t('scan.file', { text, file }) : text;
    line.hidden = false;
    followScan(folder ? folder.name : null);
    // the new items are counted from the last count while it was idle
    if (state.totalBeforeScan === undefined) state.totalBeforeScan = state.idleTotal;
    state.wasScanning = true;
  } else if (state.wasScanning && r.state === 'running') {
    state.wasScanning = false;
    followScan(null);
    // (the library's last change: when the import ended, in the NAS's format)
    line.textContent = t('scan.finished', { time: formatScanTime(r) });
    setTimeout(() => loadServer().catch(() => {}), 0);     // the new item counts
  } else if (r.state !== 'running') {
    followScan(null);
    line.hidden = true;
  }
}

export async function loadServer() {
  const r = await call({ act: 'show', tab: 'share', start: 0, limit: 0 });
  showStatus(r);
  if (document.activeElement !== $('server-name')) $('server-name').value = r.server_name;
  state.serverName = r.server_name;
  state.total = r.total;
  $('scan-time').textContent = formatScanTime(r);
  // (the counts are asked now; a change later in the same second shows no
  // new time, so the next look counts again)
  state.scanTimeSeen = formatScanTime(r);
  state.recountNext = true;
  state.folders = r.data.map((f) => ({ name: f.name, path: f.full_path || f.path,
                                       media: f.media || MEDIA_ALL }));
  const names = new Set(state.folders.map((f) => f.name));
  for (const n of [...state.selected]) if (!names.has(n)) state.selected.delete(n);
  renderFolders();
  return r;
}

// Asks until the server runs again, at most RESTART_WAIT_MS: resolves to
// the state it ends in ('running', or what it is doing instead).
export async function waitRunning() {
  const since = Date.now();
  for (;;) {
    const r = await call({ act: 'show', tab: 'share', start: 0, limit: 1 });
    showStatus(r);
    $('scan-time').textContent = formatScanTime(r);
    if (state.state === 'running' || state.state === 'failing' || state.state === 'waiting') return r;
    const waited = Date.now() - since;
    if (waited > RESTART_WAIT_MS) return r;
    // a cheap change is taken up within half a second: looked at often
    // then, and less so when a start takes longer
    await new Promise((ok) => setTimeout(ok, waited < 5000 ? 50 : 500));
  }
}

// The page looks again on its own: every few seconds while it is visible
// and nothing is being changed, so that a change made elsewhere (another
// owner, a start or stop on the NAS) shows without a reload.
export const WATCH_MS = 4000;

// Has the library changed since the counts were last asked?  Its time has
// whole seconds, so a look that finds a new one also has the next look
// count again.  An import too short for any look to see it running still
// reaches the counts this way.
function libraryChanged(r) {
  const scanTime = formatScanTime(r);
  const changed = scanTime !== state.scanTimeSeen || state.recountNext;
  state.recountNext = scanTime !== state.scanTimeSeen;
  state.scanTimeSeen = scanTime;
  return changed && state.state === 'running' && !r.scanning;
}

export async function watchServer() {
  if (state.busy || document.hidden || $('app').hidden) return;
  try {
    const r = await call({ act: 'show', tab: 'share', start: 0, limit: 1 });
    if (state.busy) return;
    showStatus(r);
    $('scan-time').textContent = formatScanTime(r);
    if (r.total !== state.total || r.server_name !== state.serverName) await loadServer();
    else if (libraryChanged(r)) recountShown();
  } catch (err) {
    // the next look tries again; a lost session shows the login itself
  }
}

export async function loadPreferences() {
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
export function portText(i) {
  if (i.connected === undefined) return i.bind_interface;
  if (!i.connected) return t('port.disconnected', { port: i.bind_interface });
  return i.address ? t('port.connected', { port: i.bind_interface, address: i.address })
                   : t('port.no_address', { port: i.bind_interface });
}

export async function checkVolume() {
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

export async function refresh() {
  await Promise.all([loadShares().then(loadServer), loadPreferences(), checkVolume()]);
  $('login').hidden = true;
  $('app').hidden = false;
}

// Runs one change: the page is busy until the reply, then until the media
// server runs again; the list and the last scan are refreshed whatever the
// outcome.  Resolves to true when the change was made.
export async function apply(busyText, work, doneText) {
  if (state.busy) return false;
  const back = document.activeElement;
  setBusy(true);
  hideMessage();
  showProgress(busyText);
  holdFocus();
  // what TVs saw before the change is no answer after it
  $('tv-result').hidden = true;
  const started = performance.now();
  let ok = false;
  state.lastError = null;
  try {
    const reply = await work();
    ok = true;
    showProgress(t('busy.restarting'));
    const r = await waitRunning();
    const seconds = () => num((performance.now() - started) / 1000, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    const text = typeof doneText === 'function' ? doneText(reply) : doneText;
    if (state.state === 'running') {
      showMessage(t('done.running', { text, seconds: seconds() }), true, '', 'running');
    } else if (state.state === 'starting') {
      showMessage(t('done.starting', { text }), true, '', 'starting');
      state.whenRunning = () => t('done.running', { text, seconds: seconds() });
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
export async function rescanFolder(name, button) {
  button.disabled = true;
  try {
    await call({ act: 'rescan', name });
    showMessage(t('folders.rescanning', { name }), true, '', 'running');
  } catch (err) {
    showError(err);
    if (err.code === REPLY.FOLDER_GONE) await loadServer().catch(() => {});   // removed elsewhere meanwhile
  }
  button.disabled = state.state !== 'running';
  button.focus();
}

