// What the page tells people when something goes wrong: every reply code
// and library result the app can send, in plain words with what to do,
// chosen by the reply's code and the act asked for.  The raw reply stays
// available as the technical details.
import { LIB, REPLY } from './codes.js';
import { t } from './i18n.js';

// Library results (the number in a 5401 reply), by errno or app code.
const LIBRARY_TEXT = {
  [LIB.NOT_IN_SHARE]: 'err.lib.not_in_share',
  [LIB.ENOLCK]: 'err.lib.busy',
  [LIB.EAGAIN]: 'err.lib.busy',
  [LIB.EROFS]: 'err.lib.read_only',
  [LIB.ENOSPC]: 'err.lib.full',
  [LIB.EFBIG]: 'err.lib.pending_big',
  [LIB.EOPNOTSUPP]: 'err.lib.pending_kind',
  [LIB.EACCES]: 'err.lib.no_access',
  [LIB.EPERM]: 'err.lib.no_access',
  [LIB.ENODEV]: 'err.lib.no_interface',
  [LIB.EINVAL]: () => t('err.lib.invalid', { rule: t('err.name_rule') }),
  [LIB.EOVERFLOW]: 'err.lib.too_long',
  [LIB.ETIMEDOUT]: 'err.lib.timeout',
  [LIB.ENAMETOOLONG]: 'err.lib.path_long',
  [LIB.NO_GLOBAL_SECTION]: 'err.lib.damaged',
  [LIB.ENOMEM]: 'err.lib.memory',
  [LIB.ENOENT]: 'err.lib.missing',
  [LIB.EEXIST]: 'err.lib.name_used',
  [LIB.EIO]: 'err.lib.disk',
};

// An invalid argument from a change of the list means the folders it named
// changed meanwhile: which ones depends on the act.
function changedMeanwhile(params) {
  if (params.act === 'remove') return 'err.remove_changed';
  if (params.act === 'edit') return 'err.edit_changed';
  if (params.act === 'add' && params.overlap) return 'err.replace_changed';
  return null;
}

// Reply codes that mean the same whatever the act.
const CODE_TEXT = {
  [REPLY.NO_ANSWER]: 'err.no_answer',
  [REPLY.SESSION_ENDED]: 'err.session',
  [REPLY.PAGE_MISMATCH]: 'err.mismatch',
  [REPLY.FOLDER_GONE]: 'err.folder_gone',
  [REPLY.OUTSIDE_SHARES]: 'err.outside_shares',
  [REPLY.NO_SUCH_FOLDER]: 'err.no_folder',
  [REPLY.READ_ONLY]: 'err.read_only',
  [REPLY.NOT_FROM_PAGE]: 'err.not_from_page',
  [REPLY.REPLY_FAILED]: 'err.reply',
};

const folderInput = () => t('err.input.folder', { rule: t('err.name_rule') });

// Codes whose meaning depends on what was asked.
const ACT_TEXT = {
  [REPLY.BAD_INPUT]: {
    set: 'err.input.set',
    set_transcode: 'err.input.set_transcode',
    explain: 'err.input.explain',
    add: folderInput,
    edit: folderInput,
    test_name: 'err.name_rule',
    test_path: 'err.input.test_path',
    browse: 'err.input.browse',
    '': 'err.input.other',
  },
  [REPLY.NAME_USED]: {
    test_path: (r) => t('err.used.test_path', { overlap: r.overlap }),
    '': 'err.used.name',
  },
  [REPLY.OVERLAP]: {
    test_name: (r, p) => t('err.reserved', { name: p.name }),
    test_path: (r) => t('err.overlap.test_path', { overlap: r.overlap }),
    '': 'err.overlap.other',
  },
  [REPLY.OUTSIDE_SHARES]: {
    // a share whose folder is a link out of the shares: named
    '': (r) => (r.share ? t('err.share_leads_out', { share: r.share }) : t('err.outside_shares')),
  },
  [REPLY.NAME_RESERVED]: {
    '': (r, p) => t('err.reserved', { name: p.new_name || p.name }),
  },
  [REPLY.SERVER]: {
    scan: (r) => failedStart(r),
    start: (r) => failedStart(r),
    repair: (r) => failedStart(r, true),
    set: 'err.server.saved',
    set_transcode: 'err.server.saved',
    rescan: 'err.server.rescan',
    tv_check: 'err.server.tv_check',
    '': 'err.server.other',
  },
};

// Why a failing media server fails, as the NAS classed its words.
const CAUSES = ['port', 'address', 'library', 'disk_full', 'permission', 'unknown'];
export function failureCause(r) {
  return CAUSES.includes(r && r.state_cause) ? r.state_cause : 'unknown';
}

// Why a start did not bring the media server up, from the state it is in;
// after a repair, never the repair again.
export function failedStart(r, afterRepair = false) {
  if (r.state === 'waiting') return t('err.start_waiting');
  if (r.state === 'failing') {
    const cause = failureCause(r);
    return afterRepair && cause === 'library' ? t('err.repair_library') : t('state.cause.' + cause);
  }
  if (r.state === 'starting') return t('err.start_starting');
  return t('err.start_other');
}

// The plain sentence for a failed request: params is what was sent, reply
// what came back (may be null when the NAS did not answer).
export function explain(params, code, reply) {
  const act = params.act || '';
  let text = null;
  if (code === REPLY.LIBRARY) {
    const m = /\((-?\d+)\)$/.exec((reply && reply.error_msg) || '');
    const result = m ? Number(m[1]) : null;
    text = (result === LIB.EINVAL && changedMeanwhile(params)) || LIBRARY_TEXT[result] || null;
  } else if (ACT_TEXT[code]) {
    text = ACT_TEXT[code][act] || ACT_TEXT[code][''] || null;
  } else {
    text = CODE_TEXT[code] || null;
  }
  if (typeof text === 'function') return text(reply || {}, params);
  return text ? t(text) : t('err.fallback');
}

// The technical line kept for support (not translated: it is for support).
export function technical(params, code, reply, cause) {
  const parts = [`act=${params.act}`, `code ${code}`];
  if (reply && reply.error_msg) parts.push(reply.error_msg);
  if (reply && reply.overlap) parts.push(`overlap: ${reply.overlap}`);
  if (reply && reply.state_detail) parts.push(reply.state_detail);
  if (cause) parts.push(cause);
  return parts.join(' · ');
}
