// What the page's parts share: its state, the element lookup, the message
// line and the checks beside fields, and the view kept in the address.
import { MEDIA_ALL, MEDIA_KINDS, REPLY } from './codes.js';
import { joinList, t } from './i18n.js';

export const state = {
  // the list
  folders: [],          // every scan folder, as the NAS sent them
  total: undefined,     // how many the NAS has (a change elsewhere shows in it)
  selected: new Set(),  // ticked names, kept across pages and refreshes
  page: 0,
  filter: '',
  filterTimer: null,    // the picker's filter, asked a moment after typing
  sort: 'name',
  listed: [],           // the folders the filter leaves, sorted (as last shown)
  shares: [],           // the shares: { name, path }, for place names
  // the server
  serverName: undefined,
  state: '',            // what the media server does: running, starting, stopped...
  counts: null,         // the last item counts of every folder (for the totals)
  countsByName: new Map(), // the last item counts per folder, while it runs
  wasScanning: false,   // the server was importing at the last look
  totalBeforeScan: undefined, // the items TVs saw before a scan began
  idleTotal: undefined, // the items TVs saw while the server was idle
  scanTimeSeen: '',     // the library's last change, as the last look showed it
  scanningName: null,   // the folder being scanned, whose row follows the import
  recountNext: false,   // count again at the next look (a change in the same second)
  // changes
  busy: false,
  lastError: null,      // why the last change failed
  messageClaim: '',     // the server state the message on screen says holds
  whenRunning: null,    // its words once a server still starting runs
  // the folder dialog
  dialog: '',           // which is open ('add', 'edit' or ''), kept in the address
  reopen: '',           // the dialog to open again after a reload
  dialogStart: '',      // what it held when opened (to ask before discarding)
  editing: null,        // the folder being edited
  confirmedPath: null,  // the path whose replacements were confirmed
  pickerPath: '',
};
export const $ = (id) => document.getElementById(id);

// Sets a live text only when it changes, so that a refresh that finds the
// same says nothing.
export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// The message about the last change.  One that says the server is running
// (or starting) names that state as its claim: it goes once the server's
// state is another (see holdsClaim).
export function showMessage(text, ok, tech, claim = '') {
  $('message-text').textContent = text;
  $('message').className = ok ? 'message ok' : 'message';
  $('message').hidden = false;
  $('message-details').hidden = !tech;
  $('message-tech').textContent = tech || '';
  state.messageClaim = claim;
  state.whenRunning = null;
}

// Called with the server's state at every look: a message whose claim no
// longer holds is not left to contradict the status beside it.
export function holdsClaim(serverState) {
  if (!state.messageClaim || serverState === state.messageClaim) return;
  // a change told as still starting is told as done once the server runs
  const done = state.messageClaim === 'starting' && serverState === 'running' && state.whenRunning;
  if (done) showMessage(done(), true, '', 'running');
  else hideMessage();
}

export function showError(err) {
  showMessage(err.text, false, err.tech);
}

export function hideMessage() {
  $('message').hidden = true;
  state.messageClaim = '';
}

export function showProgress(text) {
  // while a dialog is open the rest of the page is out of reach: its
  // progress is said inside it, and only there (said once)
  const inDialog = $('folder-dialog').open;
  $('progress-text').textContent = inDialog ? '' : text;
  $('progress').hidden = !text;
  $('folder-progress').textContent = inDialog ? text : '';
}

// The kinds of media a folder serves, as the NAS writes them, and their
// words on the page.
export function mediaLabel(media) {
  if (!media || media === MEDIA_ALL) return t('media.everything');
  return joinList(media.split(',').map((m) => (MEDIA_KINDS.includes(m) ? t('media.' + m) : m)));
}

// The field each check speaks of.
const CHECKED = { 'name-check': 'folder-name', 'path-check': 'folder-path', 'media-check': 'media-audio' };

export function setCheck(id, text, ok) {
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
export const sessionEnded = (err) => err.code === REPLY.SESSION_ENDED;

// The list's filter, sort and page and the open dialog live in the address
// (besides the language), so that a refresh keeps them.
export function saveView() {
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

export function readView() {
  const q = new URLSearchParams(location.search);
  state.filter = q.get('filter') || '';
  state.sort = q.get('sort') === 'path' ? 'path' : 'name';
  state.page = Math.max(0, (parseInt(q.get('page'), 10) || 1) - 1);
  state.reopen = q.get('dialog') || '';
  $('filter').value = state.filter;
  $('sort').value = state.sort;
}

// What other parts call back into: set by the page's wiring.
export const hooks = { rescan: () => {}, edit: () => {}, remove: () => {} };
