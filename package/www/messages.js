// What the page tells people when something goes wrong: every reply code
// and library result the app can send, in plain words with what to do.
// The raw reply stays available as the technical details.
'use strict';

const NAME_RULE = 'A name needs 1 to 128 characters and cannot contain “/”.';

// Library results (the number in a 5401 reply), by errno or app code.
const LIBRARY_TEXT = {
  '-289': 'That path is not inside a shared folder. Pick a folder inside one of your shares.',
  '-37': 'Another change is being saved right now. Wait a moment, then try again.',
  '-11': 'Another change is being saved right now. Wait a moment, then try again.',
  '-30': 'The app’s volume is read-only, so settings cannot be saved.',
  '-28': 'The NAS volume is full. Free some space, then try again.',
  '-27': 'The list of removals the media server still has to make is damaged (far too large). Ask for support: nothing was changed.',
  '-95': 'The list of removals the media server still has to make is not a file any more. Ask for support: nothing was changed.',
  '-13': 'The app is not allowed to write its settings. Repair or reinstall the app.',
  '-1': 'The app is not allowed to write its settings. Repair or reinstall the app.',
  '-19': 'No network interface is available for the media server. Check the NAS’s network settings.',
  '-22': NAME_RULE + ' A path must be a full path, starting with “/”, and not overly long.',
  '-75': 'That name or path is too long. Choose a shorter one.',
  '-110': 'The NAS took too long to answer. Try again in a moment.',
  '-36': 'That path is too long. Pick a folder with a shorter path.',
  '-231': 'The app’s settings file is damaged. Repair or reinstall the app.',
  '-12': 'The NAS ran short of memory. Try again in a moment.',
  '-2': 'A file the app needs is missing. Repair or reinstall the app.',
  '-17': 'That name is already used by another folder. Choose another name.',
  '-5': 'The NAS could not read or write its disk. Check the volume’s health.',
};

// Library results that mean something else for one operation: -22 from a
// removal means the folders named are no longer stored (changed meanwhile).
const OPERATION_TEXT = {
  'Remove_Upnp_Scan_Pair() is failed. (-22)':
    'Those folders are no longer in the list; someone changed it meanwhile. The list has been refreshed.',
  'Remove_Upnp_Scan_Pairs() is failed. (-22)':
    'The folders to be replaced have changed meanwhile. The list has been refreshed; check the path again.',
  'Edit_Upnp_Scan_Pair() is failed. (-22)':
    'This folder or the ones it replaces changed meanwhile, or the name or path is not valid. ' +
    'The list has been refreshed; check and try again.',
};

// Reply codes that mean the same whatever the act.
const CODE_TEXT = {
  0: 'The NAS did not answer. Check that it is on and connected, then try again.',
  5000: 'Your NAS session has ended. Please log in again.',
  5301: 'The page and the app on the NAS do not match. Reload the page and try again.',
  5005: 'That folder is no longer in the list. The list has been refreshed.',
  5011: 'That path is not inside a shared folder. Pick a folder inside one of your shares.',
  5012: 'That folder does not exist. Pick an existing folder, or create it first.',
  5051: 'The app’s volume is read-only, so settings cannot be saved.',
  5061: 'The NAS refused the change because it did not come from this settings page. Reload the page and try again.',
  5402: 'The NAS could not prepare its answer. Try again.',
};

// Codes whose meaning depends on what was asked.
const ACT_TEXT = {
  5302: {
    set: 'Enter a name for the server.',
    set_transcode: 'Choose a network interface and the transcoding you want.',
    explain: 'Enter the full path of the file or folder, starting with “/”.',
    add: 'Check the name and the path. ' + NAME_RULE,
    edit: 'Check the name and the path. ' + NAME_RULE,
    test_name: NAME_RULE,
    test_path: 'Enter a full path, starting with “/”.',
    browse: 'That path is too long. Pick a folder with a shorter path.',
    '': 'Some of what you entered is not valid. Check the fields, then try again.',
  },
  5008: {
    test_path: (r) => `The folder “${r.overlap}” already scans this path. Choose another path, or edit “${r.overlap}”.`,
    '': 'That name is already used by another folder. Choose another name.',
  },
  5019: {
    test_name: (r, p) => `The name “${p.name}” is kept for the media server itself. Choose another name.`,
    test_path: (r) => `This path lies inside the folder “${r.overlap}”, which is already scanned. ` +
                      `Choose a path outside it, or edit “${r.overlap}” instead.`,
    '': 'This path overlaps a folder that is already scanned. Choose another path.',
  },
  5031: {
    '': (r, p) => `The name “${p.new_name || p.name}” is kept for the media server itself. Choose another name.`,
  },
  5403: {
    scan: (r) => failedStart(r),
    start: (r) => failedStart(r),
    repair: (r) => failedStart(r),
    rescan: 'The media server is not running, so it cannot scan a folder now. Start it first.',
    tv_check: 'The check of what TVs see did not finish. Try again in a moment.',
    '': 'The media server did not respond. Try again; if it keeps failing, restart the app on the NAS.',
  },
};

const FALLBACK_TEXT = 'That did not work. Try again; if it keeps failing, contact support with the details below.';

// Why a start did not bring the media server up, from the state it is in.
function failedStart(r) {
  if (r.state === 'waiting') {
    return 'The media server waits for the network: the chosen network port has no connection or no address. ' +
           'Check the cable or choose another port.';
  }
  if (r.state === 'failing') {
    return 'The media server stops again right after it starts' +
           (r.state_detail ? ` (it says: “${r.state_detail}”)` : '') +
           '. Try “Repair the media library”; if it keeps failing, restart the app on the NAS.';
  }
  if (r.state === 'starting') {
    return 'The media server is still starting. Its status above changes to Running when it is ready.';
  }
  return 'The media server could not be started. Try again; if it keeps failing, restart the app on the NAS.';
}

// The plain sentence for a failed request: params is what was sent, reply
// what came back (may be null when the NAS did not answer).
function explain(params, code, reply) {
  const act = params.act || '';
  let text = null;
  if (code === 5401) {
    const raw = (reply && reply.error_msg) || '';
    const m = /\((-?\d+)\)$/.exec(raw);
    text = OPERATION_TEXT[raw] || (m ? LIBRARY_TEXT[m[1]] : null);
  } else if (ACT_TEXT[code]) {
    text = ACT_TEXT[code][act] || ACT_TEXT[code][''] || null;
  } else {
    text = CODE_TEXT[code] || null;
  }
  if (typeof text === 'function') text = text(reply || {}, params);
  return text || FALLBACK_TEXT;
}

// The technical line kept for support.
function technical(params, code, reply, cause) {
  const parts = [`act=${params.act}`, `code ${code}`];
  if (reply && reply.error_msg) parts.push(reply.error_msg);
  if (reply && reply.overlap) parts.push(`overlap: ${reply.overlap}`);
  if (cause) parts.push(cause);
  return parts.join(' · ');
}
