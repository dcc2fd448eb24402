// The page's plain-language messages: every reply code and library result
// a change can meet gets a sentence of its own, without codes, function
// names or numbers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load } from './www.mjs';

const { explain, technical } = await load('messages.js');
const { REPLY, LIB } = await load('codes.js');
const i18n = await load('i18n.js');
const FALLBACK = i18n.t('err.fallback');

const library = (op, rc) => ({ success: false, error_code: 5401, error_msg: `${op} is failed. (${rc})` });

test('replies become plain sentences; the raw text stays in the details', () => {
  const cases = [
    // [params, code, reply, expected sentence (or pattern)]
    [{ act: 'add', name: 'X', path: '/tmp' }, 5401, library('Add_Upnp_Scan_Pair()', -289), /not inside a shared folder/],
    [{ act: 'set', server_name: 'X' }, 5401, library('Update_Upnp_Conf()', -37), /Another change is being saved/],
    [{ act: 'edit' }, 5401, library('Edit_Upnp_Scan_Pair()', -28), /storage is full/],
    [{ act: 'edit' }, 5401, library('Edit_Upnp_Scan_Pair()', -30), /only read the storage/],
    [{ act: 'set_transcode' }, 5401, library('Update_Upnp_Conf()', -19), /No network port/],
    [{ act: 'show' }, 5401, library('Get_Upnp_Conf()', -231), /settings file is damaged/],
    [{ act: 'add' }, 5401, library('Add_Upnp_Scan_Pair()', -22), /cannot contain “\/”/],
    [{ act: 'remove' }, 5401, library('Remove_Upnp_Scan_Pair()', -22), /no longer in the list/],
    [{ act: 'add', overlap: 'A' }, 5401, library('Remove_Upnp_Scan_Pairs()', -22), /to be replaced have changed/],
    [{ act: 'remove' }, 5401, library('Remove_Upnp_Scan_Pair()', -13), /not allowed to write/],
    [{ act: 'test_name', name: 'PC Directory' }, 5019, { error_msg: 'The name is preserved for system.' },
     'The name “PC Directory” is kept for the media server itself. Choose another name.'],
    [{ act: 'add', name: 'pc directory' }, 5031, {}, /“pc directory” is kept for the media server/],
    [{ act: 'edit', name: 'A', new_name: 'PC Directory' }, 5031, {}, /“PC Directory” is kept/],
    [{ act: 'add' }, 5008, { error_msg: 'The name has been used.' }, 'That name is already used by another folder. Choose another name.'],
    [{ act: 'test_path' }, 5008, { overlap: 'Films' }, /The folder “Films” already scans this path/],
    [{ act: 'test_path' }, 5019, { overlap: 'Music' }, /lies inside the folder “Music”/],
    [{ act: 'edit' }, 5019, {}, /overlaps a folder that is already scanned/],
    [{ act: 'browse' }, 5011, {}, /not inside a shared folder/],
    [{ act: 'browse' }, 5012, {}, /does not exist/],
    [{ act: 'get' }, 5005, {}, /no longer in the list/],
    [{ act: 'set' }, 5302, {}, 'Enter a name for the server.'],
    [{ act: 'test_name' }, 5302, {}, /cannot contain “\/”/],
    [{ act: 'scan' }, 5403, {}, /could not be started/],
    // a failing server: its cause and what to do; after a repair, never the repair again
    [{ act: 'scan' }, 5403, { state: 'failing', state_cause: 'port', state_detail: 'Could not bind to socket.' },
     /^Another program on the NAS is using the media server’s network port/],
    [{ act: 'start' }, 5403, { state: 'failing', state_cause: 'library' }, /Press “Repair the media library”/],
    [{ act: 'repair' }, 5403, { state: 'failing', state_cause: 'library' }, /^Even a media library built anew did not help/],
    [{ act: 'repair' }, 5403, { state: 'failing', state_cause: 'nonsense' }, /^The media server stops again right after/],
    [{ act: 'check_volume' }, 5051, {}, /only read the storage/],
    [{ act: 'show' }, 5000, null, /session has ended/],
    [{ act: 'show' }, 5301, null, /Reload the page/],
    [{ act: 'add' }, 5402, {}, /could not prepare its answer/],
    [{ act: 'add' }, 0, null, /did not answer/],
  ];
  for (const [params, code, reply, expected] of cases) {
    const text = explain(params, code, reply);
    const what = `${params.act} ${code} ${reply && reply.error_msg}`;
    if (expected instanceof RegExp) assert.match(text, expected, what);
    else assert.equal(text, expected, what);
    assert.doesNotMatch(text, /\d{4}|-\d|\(\)|_[A-Z]|Error/, what);
  }
  // what no sentence covers still reads plainly, and the details keep the codes
  assert.equal(explain({ act: 'add' }, 5401, library('Add_Upnp_Scan_Pair()', -9999)), FALLBACK);
  assert.equal(technical({ act: 'add' }, 5401, library('Add_Upnp_Scan_Pair()', -37)),
               'act=add · code 5401 · Add_Upnp_Scan_Pair() is failed. (-37)');
});

test('the sentence follows the code and the act, whatever the C text says', () => {
  const reply = (rc) => ({ success: false, error_code: REPLY.LIBRARY, error_msg: `anything at all (${rc})` });
  const cases = [
    [{ act: 'remove', name: 'A' }, /no longer in the list/],
    [{ act: 'edit', name: 'A' }, /changed meanwhile, or the name or path is not valid/],
    [{ act: 'add', name: 'A', overlap: 'B' }, /to be replaced have changed/],
    [{ act: 'add', name: 'A' }, /cannot contain “\/”/],
  ];
  for (const [params, expected] of cases) assert.match(explain(params, REPLY.LIBRARY, reply(LIB.EINVAL)), expected);
  i18n.setLanguage('ja');
  assert.equal(explain({ act: 'show' }, REPLY.SESSION_ENDED, null), 'NAS のセッションの期限が切れました。もう一度ログインしてください。');
  i18n.setLanguage('en');
});
