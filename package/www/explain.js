// What TVs see, and why a file is not on the TV: the NAS asks and the page
// says it in one sentence.
import { call } from './api.js';
import { num, list as quotedList, t } from './i18n.js';
import { $, state } from './page.js';
import { listEntry, showWhere } from './picker.js';

// The NAS looks at its media server as a TV would, and says in one sentence
// what a TV gets or the first thing that stands in the way.
export function tvCheckText(r) {
  let text;
  if (r.found && !r.failed_step) {
    // one whole sentence for each case: folders or none, at once or after a while
    const folders = r.folders || [];
    const key = (folders.length ? 'tv.seen' : 'tv.seen_empty') + (r.found_after < 0.05 ? '_at_once' : '_after');
    text = t(key, { name: r.name, address: r.address, folders: quotedList(folders),
                    seconds: num(r.found_after, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) });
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

export async function checkTvs() {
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

export function explainText(r) {
  const kind = t(KINDS.includes(r.kind) ? 'kind.' + r.kind : 'kind.files');
  switch (r.reason) {
    case 'missing': return t('explain.missing');
    case 'outside': return r.share ? t('explain.outside_share', { share: r.share }) : t('explain.outside');
    case 'system_folder': return t('explain.system_folder', { name: r.name });
    case 'file_type': return r.extension ? t('explain.file_type', { extension: r.extension, types: r.types })
                                         : t('explain.no_extension', { types: r.types });
    // (one whole sentence per kind the file is of)
    case 'media_type': return KINDS.includes(r.kind) ? t('explain.media_type.' + r.kind, { folder: r.folder })
                                                     : t('explain.unknown');
    case 'link': return t('explain.link');
    case 'unreadable': return t('explain.unreadable');
    case 'kept': return t(r.why === 'slow' ? 'explain.kept_slow' : 'explain.kept_photo');
    case 'convert': return t(r.kind === 'Audio' ? 'explain.convert.Audio' : 'explain.convert.Photos',
                             { extension: r.extension });
    case 'cover': return t('explain.cover');
    case 'stopped': return t('explain.stopped');
    case 'scanning': return t('explain.scanning', { folder: r.folder });
    case 'not_in_library': return t('explain.not_in_library', { folder: r.folder });
    // (the place is the container's title as TVs show it: the server's
    // own words, not the page's)
    case 'on_tv': return r.kind ? t('explain.on_tv', { folder: r.folder, kind: r.place || kind })
                                : t('explain.on_tv_folder', { folder: r.folder });
    default: return t('explain.unknown');
  }
}

// The explain dialog's own picker: shares, folders and the files in them.
export async function explainBrowse(path) {
  try {
    const params = { act: 'browse', path };
    if (path) params.files = 1;
    const r = await call(params);
    showWhere($('explain-where'), r.path);
    $('explain-up').disabled = !r.path;
    $('explain-up').dataset.target = r.parent;
    const list = $('explain-list');
    list.textContent = '';
    for (const d of r.data) listEntry(list, `${d.name}/`, d.path, () => explainBrowse(d.path));
    for (const f of r.files || []) {
      listEntry(list, f.name, f.path, () => {
        $('explain-path').value = f.path;
        $('explain-picker').hidden = true;
        $('explain-browse').setAttribute('aria-expanded', 'false');
        // the list went away: the focus goes to the field that holds the pick
        $('explain-path').focus();
        $('explain-ask').click();
      });
    }
    if (!list.children.length) list.appendChild(document.createElement('li')).textContent = t('picker.nothing');
    list.querySelector('button')?.focus();
  } catch (err) {
    $('explain-result').textContent = err.text;
  }
}

export function toggleExplainPicker() {
  const picker = $('explain-picker');
  picker.hidden = !picker.hidden;
  $('explain-browse').setAttribute('aria-expanded', String(!picker.hidden));
  if (!picker.hidden) {
    const typed = $('explain-path').value.trim();
    explainBrowse(typed ? typed.replace(/\/[^/]*$/, '') : '');
  }
}

export async function explainPath(event) {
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

