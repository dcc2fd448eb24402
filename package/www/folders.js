// The list of scan folders: filtered, sorted and paged; ticks kept across
// pages; what each folder holds on the server and what TVs see in all.
import { call } from './api.js';
import { REPLY } from './codes.js';
import { locale, num, t, tn } from './i18n.js';
import { $, hooks, mediaLabel, saveView, setText, showError, state } from './page.js';

export const PAGE_SIZE = 10;

function visibleFolders() {
  const f = state.filter.toLowerCase();
  const list = f ? state.folders.filter((x) => x.name.toLowerCase().includes(f) ||
                                              x.path.toLowerCase().includes(f))
                 : state.folders.slice();
  const key = state.sort;
  // in the order of the page's language, not the browser's
  const loose = new Intl.Collator(locale(), { numeric: true, sensitivity: 'base' });
  const strict = new Intl.Collator(locale());
  list.sort((a, b) => loose.compare(a[key], b[key]) || strict.compare(a.name, b.name));
  return list;
}

// The list drawn anew.  announce: the owner paged, filtered or sorted it,
// and a screen reader is told which part of it shows now (a change the
// owner made is told by its own message, not by the list's range).
export function renderFolders(announce = false) {
  const list = visibleFolders();
  const pages = Math.max(1, Math.ceil(list.length / PAGE_SIZE));
  state.page = Math.min(state.page, pages - 1);   // stays valid after removals
  const first = state.page * PAGE_SIZE;
  const shown = list.slice(first, first + PAGE_SIZE);

  const body = $('folders').tBodies[0];
  // a control of a row that has the focus keeps it through the redraw (a
  // look at the server may redraw the list at any time)
  const active = document.activeElement;
  const focusedRow = active && body.contains(active)
    ? { name: active.closest('tr')?.querySelector('input[type=checkbox]')?.value, rescan: active.classList.contains('row-rescan') }
    : null;
  body.textContent = '';
  for (const f of shown) {
    const row = body.insertRow();
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = f.name;
    box.checked = state.selected.has(f.name);
    box.setAttribute('aria-label', t('folders.select', { name: f.name }));
    // the row's own keys: no way back to the toolbar needed
    box.setAttribute('aria-describedby', 'row-keys');
    box.setAttribute('aria-keyshortcuts', 'Enter Delete');
    box.addEventListener('change', () => {
      if (box.checked) state.selected.add(f.name); else state.selected.delete(f.name);
      updateButtons();
    });
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        hooks.edit(f.name);
      } else if (e.key === 'Delete') {
        e.preventDefault();
        // (the folder of the row, when none is ticked; the confirmation names them)
        if (!state.selected.size) {
          state.selected.add(f.name);
          box.checked = true;
          updateButtons();
        }
        hooks.remove();
      }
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
    // where it lies in the shares, as the owner knows it (the NAS's own
    // path only on hover, for support)
    const where = cell('path');
    const place = where.appendChild(document.createElement('span'));
    place.textContent = folderPlace(f.path);
    place.title = f.path;
    const serves = cell('serves');
    // (on a phone the column's name goes with the value: "Serves Everything")
    const label = serves.appendChild(document.createElement('span'));
    label.className = 'phone-label';
    label.setAttribute('aria-hidden', 'true');
    label.textContent = t('folders.col_serves');
    serves.append(mediaLabel(f.media));
    const items = cell('items');
    items.dataset.name = f.name;
    // the last counts stay until new ones come (none while it does not run)
    const known = state.countsByName.get(f.name);
    if (known && state.state === 'running') items.textContent = countText(known);
    const rescan = document.createElement('button');
    rescan.type = 'button';
    rescan.className = 'row-rescan';
    rescan.textContent = t('folders.rescan');
    rescan.setAttribute('aria-label', t('folders.rescan_named', { name: f.name }));
    rescan.disabled = state.state !== 'running';
    rescan.addEventListener('click', () => hooks.rescan(f.name, rescan));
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
  if (announce) $('page-announce').textContent = $('page-info').textContent || t('folders.none_match');
  $('prev').disabled = state.page === 0;
  $('next').disabled = state.page >= pages - 1;
  $('page-number').value = String(state.page + 1);
  $('page-number').max = String(pages);
  $('page-count').textContent = t('folders.page_of', { pages: num(pages) });
  state.listed = list;
  saveView();
  updateButtons();
  if (focusedRow) {
    const rows = [...body.rows];
    const row = rows.find((r) => r.querySelector('input[type=checkbox]')?.value === focusedRow.name) || rows[0];
    const again = row && (focusedRow.rescan && !row.querySelector('.row-rescan')?.disabled
      ? row.querySelector('.row-rescan') : row.querySelector('input[type=checkbox]'));
    (again || $('add')).focus();
  }
  loadCounts(shown.map((f) => f.name));
}

// The counts again for the folders on screen: the library changed.
export function recountShown() {
  loadCounts([...document.querySelectorAll('#folders td.items')].map((cell) => cell.dataset.name));
}

// Shows the page of the list that holds the folder called name and puts
// the focus on its row's tick box.
export function focusFolder(name) {
  const at = visibleFolders().findIndex((f) => f.name === name);
  if (at < 0) return;
  state.page = Math.floor(at / PAGE_SIZE);
  renderFolders();
  for (const box of document.querySelectorAll('#folders tbody input[type=checkbox]')) {
    if (box.value === name) box.focus();
  }
}

export function selectedNames() {
  return state.folders.filter((f) => state.selected.has(f.name)).map((f) => f.name);
}

export function updateButtons() {
  const n = selectedNames().length;
  $('edit').disabled = n !== 1;
  $('remove').disabled = n === 0;
  $('selected-info').textContent = n ? tn('folders.selected', n) : '';
  const boxes = [...document.querySelectorAll('#folders tbody input[type=checkbox]')];
  $('select-page').checked = boxes.length > 0 && boxes.every((b) => b.checked);
  // every folder of the page ticked: all the others (as filtered) are offered
  const listed = state.listed || [];
  const allTicked = listed.length > 0 && listed.every((f) => state.selected.has(f.name));
  $('select-all').hidden = !$('select-page').checked || allTicked || listed.length <= boxes.length;
  $('select-all').textContent = tn('folders.select_all', listed.length);
  $('select-none').hidden = n < 2;
}

export function countText(c) {
  // (the folder being scanned: how far the import has come)
  if (c.name === state.scanningName && c.files !== undefined) return progressText(c);
  if (!c.found) return t('folders.not_scanned');
  return t('folders.counts', { songs: tn('count.songs', c.audio), videos: tn('count.videos', c.video),
                               photos: tn('count.photos', c.photo) });
}

// A folder's counts kept, and shown in its row when that is on screen.
function showCount(c) {
  state.countsByName.set(c.name, c);
  for (const cell of document.querySelectorAll('#folders td.items')) {
    if (cell.dataset.name === c.name) cell.textContent = countText(c);
  }
}

// "Scanning: 1,998 of 2,000 files": what the server lists of the folder so
// far beside the files on the disk it will list (only what it has so far
// when there are too many files to count quickly).
function progressText(c) {
  const found = (c.audio || 0) + (c.video || 0) + (c.photo || 0);
  return c.files_more ? tn('folders.scan_so_far', found) : tn('folders.scan_progress', c.files, { found: num(found) });
}

// While a folder is scanned its row says how far the import has come,
// looked at every SCAN_LOOK_MS until the scan ends (name null): the counts
// move, and a folder whose files are still coming never looks finished.
const SCAN_LOOK_MS = 1500;
let scanTimer = null, scanLooking = false;

export function followScan(name) {
  state.scanningName = name;
  if (!name) {
    clearTimeout(scanTimer);
    scanTimer = null;
    return;
  }
  if (scanTimer || scanLooking) return;
  const look = async () => {
    scanTimer = null;
    const asked = state.scanningName;
    if (!asked || state.state !== 'running') return;
    scanLooking = true;
    try {
      const r = await call({ act: 'item_count', name: asked, files: 1 });
      const c = r.data && r.data.find((x) => x.name === asked);
      if (c && asked === state.scanningName && state.state === 'running') showCount(c);
    } catch (err) {
      // the next look tries again
    }
    scanLooking = false;
    if (state.scanningName) scanTimer = setTimeout(look, SCAN_LOOK_MS);
  };
  look();
}

// The media server's item counts for the folders on screen; while it is
// stopped there are none, and a failure leaves the cells empty.
// Asked a moment after the list settles, so typing in the filter or paging
// quickly sends one request, not one per keystroke.
// Up to TOTALS_MAX folders, every folder is counted, which gives the totals
// a TV sees; with more only those on screen are (the totals are left out).
const TOTALS_MAX = 100;

let countsAsked = 0, countsTimer = null;

export function loadCounts(names) {
  const ask = ++countsAsked;
  clearTimeout(countsTimer);
  if (state.state !== 'running') {
    showNothingSeen();
    return;
  }
  const all = state.folders.length <= TOTALS_MAX ? state.folders.map((f) => f.name) : names;
  if (!all.length) return;
  countsTimer = setTimeout(() => askCounts(all, ask, all !== names), 250);
}

export async function askCounts(names, ask, everyFolder) {
  try {
    const r = await call({ act: 'item_count', name: names.join('/') });
    if (ask !== countsAsked) return;
    if (state.state !== 'running') return;
    for (const c of r.data) showCount(c);
    if (everyFolder && r.running) showTotals(r.data);
  } catch (err) {
    if (err.code === REPLY.SESSION_ENDED) showError(err);
  }
}

// While the media server does not run, TVs see nothing of it: no counts
// are shown (what it held before is no promise), and the totals say so.
// While it restarts for a change the last ones stay.
export function showNothingSeen() {
  if (state.state === 'starting') return;
  state.countsByName.clear();
  state.counts = null;
  for (const cell of document.querySelectorAll('#folders td.items')) cell.textContent = '';
  const down = state.state === 'stopped' || state.state === 'failing' || state.state === 'waiting';
  $('tv-totals').textContent = down ? t('folders.totals_down') : '';
  $('tv-totals').hidden = !down;
}

// What the TVs see in all, and after a scan how many items it brought.
export function showTotals(counts) {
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

// The shares, longest path first, for telling where a folder lies.
export async function loadShares() {
  try {
    const r = await call({ act: 'browse', path: '' });
    state.shares = r.data.map((d) => ({ name: d.name, path: d.path })).sort((a, b) => b.path.length - a.path.length);
  } catch (err) {
    state.shares = [];
  }
}

// Where a folder lies, in the words of the NAS's shares: "Music › Rock".
// A path as an owner types it: the share's name and the folders below it
// ("Photos/Holiday"), which the NAS reads as the path; the path itself
// outside the shares.
export function ownerPath(path) {
  const share = shareOf(path);
  return share ? share.name + path.slice(share.path.length) : path;
}

// The share a path lies in, or undefined.
function shareOf(path) {
  return (state.shares || []).find((x) => path === x.path || path.startsWith(x.path + '/'));
}

export function folderPlace(path) {
  const share = shareOf(path);
  if (!share) return path;
  return [share.name, ...path.slice(share.path.length).split('/').filter(Boolean)].join(' › ');
}

