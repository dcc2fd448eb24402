// The settings page in headless Chromium against a running demo
// (scripts/browser-test.sh starts one and passes where it runs).
import { test, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { copyFileSync, linkSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';
import { load } from './www.mjs';

const { CATALOGUES } = await load('i18n.js');

const PORT = process.env.KELVARA_DEMO_PORT;
const ROOT = process.env.KELVARA_DEMO_ROOT;
const NS = process.env.KELVARA_DEMO_NS;
const TOKEN = process.env.KELVARA_DEMO_TOKEN;
const SHOTS = process.env.KELVARA_SCREENSHOTS;
const APP = `${ROOT}/usr/local/Tarnhold/kelvara`;
const V = `${ROOT}/volume1`;
const BASE = `http://127.0.0.1:${PORT}/`;
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const PHONE = { width: 390, height: 844 };

let browser, page;

// A change made elsewhere: as a script on the NAS calls the API (curl).
const api = (body) => fetch(`${BASE}kelvara/api`, {
  method: 'POST', body, headers: { cookie: `nas_sid=${TOKEN}`, 'content-type': 'application/x-www-form-urlencoded', 'x-kelvara-request': '1' },
}).then((r) => r.json());

function daemonTitles() {
  try {
    return execFileSync('ip', ['netns', 'exec', NS, new URL('daemon-titles.sh', import.meta.url).pathname, APP],
                        { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// How many times slower than a quiet workstation the machine may be (busy
// with other work, or two test runs at once): every wait allows that much.
const PATIENCE = 3;

async function waitFor(check, seconds, what) {
  for (let i = 0; i < seconds * PATIENCE * 4; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 250));
  }
  assert.fail('timed out waiting for ' + what);
}

// A page of the browser whose waits allow for a slow machine.
async function newPage(options) {
  const p = await browser.newPage(options);
  p.setDefaultTimeout(30000 * PATIENCE);
  return p;
}

async function shot(name, p = page) {
  if (SHOTS) await p.screenshot({ path: `${SHOTS}/${name}.png`, fullPage: true });
}

// axe-core on what is on screen now: no critical or serious violation.
async function expectAccessible(p, what) {
  if (!(await p.evaluate(() => 'axe' in window))) await p.addScriptTag({ content: AXE });
  const result = await p.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  assert.deepEqual(result, [], what);
}

// Nothing scrolls sideways, every visible button lies inside the viewport,
// and every choice and every hint in an empty field shows whole.
async function expectFits(p, what, width = PHONE.width) {
  const { scroll, outside, clipped } = await p.evaluate(() => {
    const shown = [...document.querySelectorAll('button, input, select')]
      .filter((e) => e.offsetParent !== null || e.closest('dialog[open]'));
    const ruler = document.createElement('canvas').getContext('2d');
    return {
      scroll: document.documentElement.scrollWidth,
      outside: shown.filter((e) => { const r = e.getBoundingClientRect(); return r.width && r.right > innerWidth + 0.5; })
        .map((e) => e.id || e.textContent),
      // (a choice's text beside its arrow, a hint in an empty field)
      clipped: shown.filter((e) => e.offsetWidth).map((e) => {
        const text = e.tagName === 'SELECT' ? e.selectedOptions[0]?.text : !e.value && e.placeholder;
        if (!text) return null;
        const style = getComputedStyle(e);
        ruler.font = style.font;
        const arrow = e.tagName === 'SELECT' ? 20 : 0;
        const room = e.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - arrow;
        return ruler.measureText(text).width > room + 0.5 ? `${e.id}: ${text}` : null;
      }).filter(Boolean),
    };
  });
  assert.ok(scroll <= width, `${what}: page is ${scroll} px wide`);
  assert.deepEqual(outside, [], `${what}: controls off-screen`);
  assert.deepEqual(clipped, [], `${what}: text cut off`);
}

async function openPage(options = {}, query = '') {
  const p = await newPage({ viewport: { width: 1280, height: 800 }, ...options });
  p.on('dialog', (d) => d.accept());
  await p.goto(`${BASE}${query}#login=${TOKEN}`);
  await p.locator('#app').waitFor({ state: 'visible' });
  return p;
}

// Closes the folder dialog, throwing away what was typed when it asks.
async function cancelFolderDialog(p) {
  await p.click('#folder-cancel');
  if (await p.locator('#discard-confirm').isVisible()) await p.click('#discard-yes');
  await p.locator('#folder-dialog').waitFor({ state: 'hidden' });
}

// Clicks Save and waits until the change is applied and the server runs
// again; resolves to the seconds that took.
async function saveAndWait(p, selector, what, confirm) {
  await p.evaluate(() => { document.getElementById('message').hidden = true; });
  const t0 = Date.now();
  await p.click(selector);
  if (confirm) await p.click(confirm);
  await p.locator('#message').waitFor({ state: 'visible', timeout: 60000 * PATIENCE });
  await p.locator('#progress').waitFor({ state: 'hidden', timeout: 60000 * PATIENCE });
  const seconds = (Date.now() - t0) / 1000;
  if (what) console.log(`[ timing ] ${what}: click to "running" again ${seconds.toFixed(1)} s`);
  return seconds;
}

before(async () => {
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  page = await newPage({ viewport: { width: 1280, height: 800 } });
  page.on('dialog', (d) => d.accept());
});

after(async () => {
  await browser?.close();
});

// Every test starts with the settings open and logged in (the first one
// uses a browser of its own), so that any one of them runs alone.
beforeEach(async () => {
  const open = await page.evaluate(() => {
    const app = document.getElementById('app');
    return Boolean(app) && !app.hidden;
  }).catch(() => false);
  if (open) return;
  await page.goto(`${BASE}#login=${TOKEN}`);
  await page.locator('#app').waitFor({ state: 'visible' });
});

test('no other site may frame the page, and no answer is sniffed for another type', async () => {
  for (const url of [BASE, `${BASE}kelvara/`, `${BASE}kelvara/app.js`, `${BASE}kelvara/api`]) {
    const r = await fetch(url, { method: url.endsWith('api') ? 'POST' : 'GET' });
    assert.equal(r.headers.get('x-frame-options'), 'DENY', url);
    assert.equal(r.headers.get('content-security-policy'), "frame-ancestors 'none'", url);
    assert.equal(r.headers.get('x-content-type-options'), 'nosniff', url);
  }
});

test('without a session the page asks the person to log in, on a phone too', async () => {
  const fresh = await newPage({ viewport: { width: 1280, height: 800 } });
  await fresh.goto(BASE);
  await fresh.locator('#login').waitFor({ state: 'visible' });
  // a first visit is no ended session
  await fresh.locator('#login-why', { hasText: 'You are not logged in to the NAS yet.' }).waitFor();
  assert.equal(await fresh.locator('#message').isVisible(), false);
  assert.equal(await fresh.locator('#app').isVisible(), false);
  await expectAccessible(fresh, 'login page');
  await shot('login', fresh);
  // a wrong key is told as such, beside the field
  await fresh.fill('#login-token', '0'.repeat(64));
  await fresh.click('#login-form button[type=submit]');
  await fresh.locator('#login-why', { hasText: 'That access code was not accepted.' }).waitFor();
  assert.equal(await fresh.getAttribute('#login-token', 'aria-invalid'), 'true');
  // a session the NAS does not know
  await fresh.context().addCookies([{ name: 'nas_sid', value: '1'.repeat(64), url: BASE }]);
  await fresh.reload();
  await fresh.locator('#login-why', { hasText: 'The NAS did not accept this session' }).waitFor();
  await fresh.close();
  const phone = await newPage({ viewport: PHONE });
  await phone.goto(BASE);
  await phone.locator('#login').waitFor({ state: 'visible' });
  await expectFits(phone, 'login page');
  await phone.close();
});

test('the login names the NAS’s own login page when the NAS says where it is', async () => {
  const nasConf = `${ROOT}/etc/nas.conf`;
  const saved = readFileSync(nasConf, 'utf8');
  // [the platform's LoginUrl, the link's address or null when no link is shown]
  const cases = [
    ['/nas/?next=%2Fkelvara%2F', '/nas/?next=%2Fkelvara%2F'],
    ['https://nas.home.arpa/login', 'https://nas.home.arpa/login'],
    ['javascript:alert(1)', null],
    ['//elsewhere.example/login', null],
    ['', null],
  ];
  try {
    for (const [url, href] of cases) {
      writeFileSync(nasConf, saved.replace('[Basic]\n', `[Basic]\nLoginUrl=${url}\n`));
      const fresh = await newPage();
      await fresh.goto(BASE);
      await fresh.locator('#login-why', { hasText: 'not logged in' }).waitFor();
      const shown = await fresh.locator('#login-nas').isVisible();
      assert.equal(shown ? await fresh.getAttribute('#login-nas', 'href') : null, href, url);
      await fresh.close();
    }
  } finally {
    writeFileSync(nasConf, saved);
  }
});

test('the login link opens the settings, accessible in both colour schemes', async () => {
  await page.goto(`${BASE}#login=${TOKEN}`);
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.locator('#folders tbody tr', { hasText: 'Music' }).waitFor();
  assert.equal(await page.locator('#status').innerText(), 'Running');
  assert.match(await page.locator('#scan-time').innerText(), /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} \S+$/);
  // where it lies, as the owner knows it, and what the server holds
  await page.locator('#folders tbody tr td.path', { hasText: /^Music$/ }).waitFor();
  await page.locator('#folders td.items', { hasText: '3 songs' }).waitFor({ timeout: 30000 * PATIENCE });
  await expectAccessible(page, 'main page');
  await shot('settings');
  await page.emulateMedia({ colorScheme: 'dark' });
  await expectAccessible(page, 'main page, dark');
  await shot('settings-dark');
  await page.emulateMedia({ colorScheme: 'light' });
});

test('renaming shows progress, sends one change for a double click and lasts', async () => {
  // the rename's request is held back a second, as on a slow network
  const sets = [];
  await page.route('**/kelvara/api', async (route) => {
    if ((route.request().postData() || '').startsWith('act=set&')) {
      sets.push(route.request());
      await new Promise((r) => setTimeout(r, 1000));
    }
    await route.continue();
  });
  await page.fill('#server-name', 'Living Room & "Den"');
  await page.dblclick('#name-form button');
  await page.locator('#progress').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#server-name').isDisabled(), true);
  assert.equal(await page.locator('#add').isDisabled(), true);
  await page.locator('#progress').waitFor({ state: 'hidden', timeout: 60000 * PATIENCE });
  assert.match(await page.locator('#message.ok').innerText(), /now called “Living Room & "Den"”.*is running/);
  assert.equal(sets.length, 1);
  assert.equal(await page.locator('#add').isDisabled(), false);
  await page.unrouteAll();
  await page.reload();
  await page.locator('#app').waitFor({ state: 'visible' });
  await waitFor(async () => (await page.inputValue('#server-name')) === 'Living Room & "Den"', 10, 'the name');
});

test('a change whose server takes long to start is told as starting, then as done once it runs', async () => {
  // (the supervisor's watch of a start, of this demo: named after its job)
  const helper = () => {
    let pids = [];
    try {
      pids = execFileSync('pgrep', ['-x', 'mediatomb-watch'], { encoding: 'utf8' }).split('\n').filter(Boolean);
    } catch {
      return 0;
    }
    const ours = pids.filter((p) => {
      try {
        return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(`${ROOT}/`);
      } catch {
        return false;
      }
    });
    return ours.length ? Number(ours[0]) : 0;
  };
  const old = helper();
  const name = await page.inputValue('#server-name');
  await page.fill('#server-name', `${name} 2`);
  await page.locator('#server-name').press('Enter');
  // the supervisor's watch of the new start is held, as a slow start would
  // hold it: the server stays "starting" (it takes a third of a second at
  // the least before it could say otherwise)
  let pid = 0;
  for (const until = Date.now() + 30000 * PATIENCE; !pid && Date.now() < until;) {
    const now = helper();
    if (now && now !== old) pid = now;
  }
  assert.ok(pid, 'the watch of the new start');
  process.kill(pid, 'SIGSTOP');
  try {
    await page.locator('#message.ok', { hasText: 'is still starting' }).waitFor({ timeout: 90000 * PATIENCE });
    assert.match(await page.locator('#message-text').innerText(), /now called “.* 2”/);
  } finally {
    process.kill(pid, 'SIGCONT');
  }
  // once it runs, the message says so (and no longer that it is starting)
  await waitFor(async () => {
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    return /now called “.* 2”\. The media server is running \([\d.]+ s\)\.$/.test(await page.locator('#message-text').innerText());
  }, 60, 'the message to say the server runs');
  await api(`act=set&server_name=${encodeURIComponent(name)}`);
});

test('refused names and paths are told in plain words', async () => {
  await page.click('#add');
  const cases = [
    ['#folder-name', 'music', '#name-check', 'That name is already used by another folder. Choose another name.'],
    ['#folder-name', 'PC Directory', '#name-check', 'The name “PC Directory” is kept for the media server itself. Choose another name.'],
    ['#folder-name', 'a/b', '#name-check', 'A name needs 1 to 128 characters and cannot contain “/”.'],
    ['#folder-path', '/etc', '#path-check', 'That path is not inside a shared folder. Pick a folder inside one of your shares.'],
    ['#folder-path', 'Nowhere/Rock', '#path-check', 'That path is not inside a shared folder. Pick a folder inside one of your shares.'],
    // a place as owners see it: the share, then folders
    ['#folder-path', 'Music/Rock', '#path-check', 'This path lies inside the folder “Music”, which is already scanned. Choose a path outside it, or edit “Music” instead.'],
    ['#folder-path', `${V}/Music/Nope`, '#path-check', 'That folder does not exist. Pick an existing folder, or create it first.'],
    ['#folder-path', `${V}/Music/Rock`, '#path-check', 'This path lies inside the folder “Music”, which is already scanned. Choose a path outside it, or edit “Music” instead.'],
  ];
  for (const [field, value, check, text] of cases) {
    await page.fill(field, value);
    await page.locator(field).dispatchEvent('change');
    await page.locator(check, { hasText: text }).waitFor();
  }
  await shot('refused-path');
  // a save that the checks refuse sends nothing and says why
  await page.click('#folder-save');
  await page.locator('#path-check', { hasText: 'already scanned' }).waitFor();
  assert.equal(await page.locator('#folder-dialog').isVisible(), true);
  await expectAccessible(page, 'add dialog with refusals');
  await cancelFolderDialog(page);
});

test('a save the NAS refuses is told plainly, and the list is read again', async () => {
  // another browser adds the same name while this one's save is on its way
  await page.route('**/kelvara/api', async (route) => {
    if ((route.request().postData() || '').startsWith('act=add&')) {
      assert.equal((await api(`act=add&name=Twin&path=${encodeURIComponent(`${V}/Photos/Holiday`)}`)).success, true);
    }
    await route.continue();
  });
  try {
    await page.click('#add');
    await page.fill('#folder-name', 'twin');
    await page.fill('#folder-path', `${V}/Photos`);
    await page.click('#folder-save');
    await page.locator('#name-check', { hasText: 'That name is already used by another folder. Choose another name.' })
      .waitFor({ timeout: 60000 * PATIENCE });
    assert.equal(await page.locator('#message-tech').textContent(),
                 'act=add · code 5008 · The name has been used.');
    await cancelFolderDialog(page);
    await page.locator('#folders tbody tr', { hasText: 'Twin' }).waitFor();   // the list was read again
  } finally {
    await page.unrouteAll();
    await api('act=remove&name=Twin');
    await page.reload();
  }
});

test('the picker stays inside the shares, and a picked folder reaches the TV', async () => {
  await page.click('#add');
  await page.click('#browse');
  const entries = () => page.locator('#picker-list button').allInnerTexts();
  await page.locator('#picker-where', { hasText: 'Shared folders' }).waitFor();
  assert.deepEqual(await entries(), ['Media', 'Music', 'Photos']);
  assert.equal(await page.locator('#picker-up').isDisabled(), true);
  await page.click('#picker-list button:text-is("Photos")');
  await page.locator('#picker-where', { hasText: /^Photos$/ }).waitFor();
  assert.equal(await page.getAttribute('#picker-where', 'title'), `${V}/Photos`);
  await page.click('#picker-up');                       // from a share's top: the shares again
  await page.locator('#picker-where', { hasText: 'Shared folders' }).waitFor();
  await page.click('#picker-list button:text-is("Photos")');
  await page.click('#picker-list button:text-is("Holiday")');
  await page.locator('#picker-where', { hasText: 'Photos › Holiday' }).waitFor();
  // a folder of photos and no subfolders is no empty folder
  assert.equal(await page.locator('#picker-list').innerText(), 'No subfolders. Choose this folder to serve the files in it.');
  await expectAccessible(page, 'picker');
  await shot('folder-picker');
  await page.click('#picker-use');
  // the place as the owner names it, not the NAS's path
  assert.equal(await page.inputValue('#folder-path'), 'Photos/Holiday');
  // its name offered, none having been typed
  assert.equal(await page.inputValue('#folder-name'), 'Holiday');
  await page.locator('#path-check', { hasText: 'This is “Photos › Holiday”; it can be scanned.' }).waitFor();
  await saveAndWait(page, '#folder-save', 'add');
  assert.equal(await page.locator('#folder-dialog').isVisible(), false);
  await page.locator('#folders tbody tr', { hasText: 'Photos › Holiday' }).waitFor();
  // shown as where it lies in the shares
  assert.equal(await page.locator('#folders tbody tr', { hasText: 'Holiday' }).locator('td.path span').first().innerText(),
               'Photos › Holiday');
  await waitFor(() => daemonTitles().includes('Holiday'), 60, 'the server to import Holiday');
  await page.reload();
  const holidayCount = (text) => page.locator('#folders tr', { hasText: 'Holiday' })
    .locator('td.items', { hasText: text }).waitFor({ timeout: 30000 * PATIENCE });
  await holidayCount('2 photos');
  // a photo that comes and goes: the count follows without a reload, however
  // briefly the server imports (too briefly for a look to see it busy)
  const extra = `${V}/Photos/Holiday/beach again.jpg`;
  copyFileSync(`${V}/Photos/Holiday/beach.jpg`, extra);
  await holidayCount('3 photos');
  rmSync(extra);
  await holidayCount('2 photos');

  await page.locator('#folders tbody tr', { hasText: 'Holiday' }).getByRole('checkbox').check();
  await saveAndWait(page, '#remove', 'remove', '#confirm-ok');
  await page.locator('#message.ok', { hasText: 'Removed: “Holiday”.' }).waitFor();
  assert.equal(await page.locator('#folders tbody tr', { hasText: 'Holiday' }).count(), 0);
  await waitFor(() => !daemonTitles().includes('Holiday'), 60, 'the server to forget Holiday');
});

test('the picker lists a huge folder in part and finds the rest by name', async () => {
  const many = `${V}/Media/Many`;
  for (let i = 0; i < 1005; i++) mkdirSync(`${many}/Disc ${String(i).padStart(4, '0')}`, { recursive: true });
  try {
    await page.click('#add');
    await page.click('#browse');
    await page.locator('#picker-where', { hasText: 'Shared folders' }).waitFor();
    await page.fill('#picker-filter', 'PHO');
    await waitFor(async () => (await page.locator('#picker-list button').allInnerTexts()).join() === 'Photos', 5,
                  'the shares narrowed to Photos');
    await page.fill('#folder-path', many);
    await page.click('#browse');                          // closes the picker
    await page.click('#browse');                          // opens it at the typed path
    await page.locator('#picker-more', { hasText: 'Showing the first 1,000 of 1,005 folders' }).waitFor();
    assert.equal(await page.locator('#picker-list button').count(), 1000);
    await page.fill('#picker-filter', 'disc 1004');
    await page.locator('#picker-list button:text-is("Disc 1004")').waitFor();
    assert.equal(await page.locator('#picker-list button').count(), 1);
    assert.equal(await page.locator('#picker-more').isHidden(), true);
    await cancelFolderDialog(page);
  } finally {
    rmSync(many, { recursive: true, force: true });
  }
});

test('a folder can serve only some kinds of media, chosen in plain words', async () => {
  mkdirSync(`${V}/Photos/Kinds`, { recursive: true });
  await page.click('#add');
  assert.deepEqual(await page.$$eval('#media-fields input', (l) => l.map((b) => b.checked)), [true, true, true]);
  await page.locator('#media-check', { hasText: 'Everything' }).waitFor();
  await page.fill('#folder-name', 'Kinds');
  await page.fill('#folder-path', `${V}/Photos/Kinds`);
  for (const box of ['#media-audio', '#media-video', '#media-photo']) await page.uncheck(box);
  await page.click('#folder-save');                     // nothing chosen: not saved
  await page.locator('#media-check', { hasText: 'Choose at least one' }).waitFor();
  assert.equal(await page.locator('#folder-dialog').isVisible(), true);
  await page.check('#media-audio');
  await page.check('#media-photo');
  await page.locator('#media-check', { hasText: 'This folder serves only: Music and Photos.' }).waitFor();
  await expectAccessible(page, 'media choice');
  await saveAndWait(page, '#folder-save', 'add with a media choice');
  const row = page.locator('#folders tbody tr', { hasText: 'Photos › Kinds' });
  await row.locator('td', { hasText: 'Music and Photos' }).waitFor();
  assert.equal((await api('act=get&name=Kinds')).media, 'audio,photo');
  await row.locator('input[type=checkbox]').check();
  await page.click('#edit');                            // the dialog shows the choice kept
  await page.locator('#folder-dialog').waitFor();
  await waitFor(async () => (await page.inputValue('#folder-name')) === 'Kinds', 10, 'the edit dialog');
  assert.deepEqual(await page.$$eval('#media-fields input', (l) => l.map((b) => b.checked)), [true, false, true]);
  await cancelFolderDialog(page);
  await api('act=remove&name=Kinds');
  await page.reload();
});

test('while the server imports a large folder the page says which, and when it finished', async () => {
  const many = `${V}/Photos/Many`;
  mkdirSync(many, { recursive: true });
  for (let i = 0; i < 6000; i++) linkSync(`${V}/Music/Jazz/take-five.mp3`, `${many}/${i}.mp3`);
  try {
    await page.reload();
    await page.locator('#tv-totals').waitFor();         // counted while idle: what the scan adds to
    assert.equal((await api(`act=add&name=Many&path=${encodeURIComponent(many)}`)).success, true);
    // (the page looks every 4 s; here it is made to look as often as the
    // test does, so that a quick scan is not missed)
    await page.fill('#filter', 'Many');
    await waitFor(async () => {
      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
      return (await page.locator('#scan-progress').innerText()).includes('Scanning “Many”…');
    }, 60, 'the scan line');
    // the folder's row follows the import: so many of the files on the
    // disk, the count moving, never the plain count of a finished folder
    const row = page.locator('#folders td.items[data-name="Many"]');
    const seen = new Set();
    await waitFor(async () => {
      const text = await row.innerText();
      if (/^Scanning: [\d,]+ of 6,000 files$/.test(text)) seen.add(text);
      return seen.size >= 2 || /^6,000 songs/.test(text);
    }, 120, 'the row to follow the scan');
    assert.ok(seen.size >= 1, 'the row showed how far the scan had come');
    await shot('scanning');
    await page.locator('#scan-progress', { hasText: 'Scan finished' }).waitFor({ timeout: 120000 * PATIENCE });
    // the totals a TV sees, and what the scan brought
    await page.locator('#scan-progress', { hasText: /Scan finished: .* [\d,]+ new items\.$/ }).waitFor({ timeout: 30000 * PATIENCE });
    await page.locator('#tv-totals', { hasText: /^Your TVs see [\d,]+ songs, [\d,]+ videos? and [\d,]+ photos?\.$/ })
      .waitFor();
    await row.filter({ hasText: /^6,000 songs · 0 videos · 0 photos$/ }).waitFor();
  } finally {
    await page.fill('#filter', '');
    await api('act=remove&name=Many');
    rmSync(many, { recursive: true, force: true });
    await page.reload();
  }
});

test('the page warns when the NAS cannot watch every scanned folder', async () => {
  const limit = `${ROOT}/proc/sys/fs/inotify/max_user_watches`;
  mkdirSync(`${ROOT}/proc/sys/fs/inotify`, { recursive: true });
  writeFileSync(limit, '2\n');                          // the demo's own limit, below its folders
  try {
    await api('act=scan');
    await page.reload();
    await page.locator('#watch-warning', { hasText: 'the NAS can watch only 2 of them' }).waitFor({ timeout: 30000 * PATIENCE });
    await expectAccessible(page, 'watch warning');
  } finally {
    rmSync(`${ROOT}/proc`, { recursive: true, force: true });
    await api('act=scan');
  }
  await page.reload();
  await page.locator('#watch-warning').waitFor({ state: 'hidden', timeout: 30000 * PATIENCE });
});

test('a folder is scanned again from its row, without a restart', async () => {
  await page.reload();
  const row = page.locator('#folders tbody tr', { hasText: 'Music' }).first();
  const button = row.getByRole('button', { name: /^Rescan / });
  await waitFor(async () => !(await button.isDisabled()), 30, 'the server to run');
  await button.click();
  await page.locator('#message', { hasText: 'is being scanned again' }).waitFor();
  assert.equal(await page.locator('#status').innerText(), 'Running');
  await expectAccessible(page, 'row rescan');
});

test('the NAS checks what TVs see and says it in one sentence', async () => {
  await page.reload();
  await page.click('#tv-check');
  await page.locator('#tv-result', { hasText: /^Your TVs see “[^”]+” at 192\.168\.77\.10 with the folders .*“Music”.*; it answered (at once|in [\d.]+ s)\.$/ })
    .waitFor({ timeout: 15000 * PATIENCE });
  await shot('tv-check');
  await expectAccessible(page, 'tv check');
  // the answer was about the folders before a change: it goes with the change
  await saveAndWait(page, '#rescan');
  assert.equal(await page.locator('#tv-result').isVisible(), false);
});

test('why a file is not on the TV, in one plain sentence', async () => {
  writeFileSync(`${V}/Music/Jazz/notes.txt`, 'x');
  try {
    await page.reload();
    await page.click('#explain-open');
    const ask = async (path, expected) => {
      await page.fill('#explain-path', path);
      await page.click('#explain-ask');
      await page.locator('#explain-result', { hasText: expected }).waitFor({ timeout: 15000 * PATIENCE });
    };
    await ask(`${V}/Music/Jazz/take-five.mp3`, /^It is on your TVs under Music › Music\.$/);
    await ask(`${V}/Music/Jazz/notes.txt`, 'The media server does not take “.txt” files. It takes: mp3,');
    await ask(`${V}/Music/none.mp3`, 'There is no file or folder at that path.');
    await ask(`${V}/Music/../Photos/none.jpg`, 'It is in no scan folder (it lies in the share “Photos”).');
    // typed as owners see it: the share, then folders
    await ask('Music/Jazz/take-five.mp3', /^It is on your TVs under Music › Music\.$/);
    await ask('Nowhere/take-five.mp3', 'Enter where the file or folder is: its shared folder');
    // picked instead of typed: shares, then folders, then the file
    await page.fill('#explain-path', '');
    await page.click('#explain-browse');
    await page.click('#explain-list button:text-is("Music/")');
    await page.click('#explain-list button:text-is("Jazz/")');
    await page.click('#explain-list button:text-is("take-five.mp3")');
    assert.equal(await page.inputValue('#explain-path'), `${V}/Music/Jazz/take-five.mp3`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'explain-path');
    await page.locator('#explain-result', { hasText: 'It is on your TVs under Music › Music.' }).waitFor();
    await expectAccessible(page, 'explain dialog');
    await shot('explain');
  } finally {
    rmSync(`${V}/Music/Jazz/notes.txt`, { force: true });
    await page.evaluate(() => document.getElementById('explain-dialog').close());  // never left open
  }
});

test('a folder that contains scanned folders replaces them after confirmation, typed with a trailing /', async () => {
  // Music/Rock as a folder of its own, then Music contains it
  await page.locator('#folders tbody tr', { hasText: 'Music' }).getByRole('checkbox').check();
  await page.click('#edit');
  await page.fill('#folder-path', `${V}/Music/Rock`);
  await page.fill('#folder-name', 'Rock');
  await saveAndWait(page, '#folder-save', 'edit');
  await page.locator('#folders tbody tr', { hasText: 'Rock' }).waitFor();

  await page.click('#add');
  await page.fill('#folder-name', 'All Music');
  await page.fill('#folder-path', `${V}//Music/`);
  await page.click('#folder-save');
  await page.locator('#overlap-list li', { hasText: 'Rock' }).waitFor();
  // (the name check may still be on its way: the label follows it)
  await page.locator('#folder-save', { hasText: 'Replace and save' }).waitFor({ timeout: 10000 * PATIENCE });
  await expectAccessible(page, 'replace confirmation');
  await shot('replace-confirmation');
  await saveAndWait(page, '#folder-save', 'add replacing one');
  await page.locator('#folders tbody tr', { hasText: 'All Music' }).waitFor();
  assert.equal(await page.locator('#folders tbody tr', { hasText: 'Rock' }).count(), 0);
  const place = page.locator('#folders tbody tr', { hasText: 'All Music' }).locator('td.path span');
  // its place as the owner knows it; the NAS's own path only on hover
  assert.deepEqual(await place.allInnerTexts(), ['Music']);
  assert.equal(await place.getAttribute('title'), `${V}/Music`);
});

test('a stopped server has a Start button; a rescan says what it did', async () => {
  execFileSync('ip', ['netns', 'exec', NS, `${APP}/CONTROL/start-stop.sh`, 'stop']);
  await page.reload();
  await page.locator('#start-server').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#status').innerText(), 'Stopped');
  // one way back: Start (no second button that also starts it)
  assert.equal(await page.locator('#rescan').isVisible(), false);
  await expectAccessible(page, 'stopped');
  await saveAndWait(page, '#start-server', 'Start');
  assert.match(await page.locator('#message.ok').innerText(), /^The media server was started\./);
  assert.equal(await page.locator('#status').innerText(), 'Running');
  assert.equal(await page.locator('#start-server').isVisible(), false);
  const before = await page.locator('#scan-time').innerText();
  await new Promise((r) => setTimeout(r, 1100));      // the scan time has whole seconds
  await saveAndWait(page, '#rescan', 'rescan');
  assert.match(await page.locator('#message.ok').innerText(), /^The media server scans all folders again\./);
  await waitFor(async () => (await page.locator('#scan-time').innerText()) !== before, 30, 'a new scan time');
  // the message that the server runs goes once it no longer does
  execFileSync('ip', ['netns', 'exec', NS, `${APP}/CONTROL/start-stop.sh`, 'stop']);
  await waitFor(async () => (await page.locator('#status').innerText()) === 'Stopped', 15, 'Stopped');
  assert.equal(await page.locator('#message').isVisible(), false, 'no "running" beside "Stopped"');
  await saveAndWait(page, '#start-server', 'Start');
  // and any message can be closed, the focus staying on a control
  await page.click('#message-close');
  assert.equal(await page.locator('#message').isVisible(), false);
  assert.notEqual(await page.evaluate(() => document.activeElement.tagName), 'BODY');
});

test('the page follows changes made elsewhere, and offers a repair when the server keeps failing', async () => {
  const control = (verb) => execFileSync('ip', ['netns', 'exec', NS, `${APP}/CONTROL/start-stop.sh`, verb]);
  const status = () => page.locator('#status').innerText();
  await page.reload();
  await waitFor(async () => (await status()) === 'Running', 30, 'Running');
  await page.locator('#folders td.items', { hasText: 'song' }).first().waitFor({ timeout: 30000 * PATIENCE });
  // stopped and started on the NAS, a folder added by another owner: no reload
  control('stop');
  await waitFor(async () => (await status()) === 'Stopped', 15, 'Stopped without a reload');
  // what TVs saw before is no promise now: no counts, and the totals say so
  assert.equal(await page.locator('#tv-totals').innerText(), CATALOGUES.en['folders.totals_down']);
  assert.deepEqual((await page.locator('#folders td.items').allInnerTexts()).filter((x) => x.trim()), []);
  control('start');
  await waitFor(async () => (await status()) === 'Running', 30, 'Running without a reload');
  assert.equal((await api(`act=add&name=Elsewhere&path=${encodeURIComponent(`${V}/Photos/Holiday`)}`)).success, true);
  await waitFor(async () => (await page.locator('#folders').innerText()).includes('Elsewhere'), 15,
                'the other owner\'s folder');
  // a daemon that stops right after each start for a cause the NAS does not
  // know: told plainly, its own words for support, and no repair offered
  // (the library is not at fault)
  const script = `${APP}/etc/js/import.js`;
  const saved = readFileSync(script);
  execFileSync('rm', ['-f', script]);
  try {
    await api('act=scan');
    await waitFor(async () => (await status()) === 'Not working', 40, 'Not working');
    assert.equal(await page.locator('#repair').isVisible(), false);
    assert.equal(await page.locator('#state-detail').innerText(), CATALOGUES.en['state.cause.unknown']);
    assert.match(await page.locator('#state-words').textContent(), /import\.js/);
    await shot('failing');
  } finally {
    writeFileSync(script, saved);
  }
  await api('act=start');
  await waitFor(async () => (await status()) === 'Running', 30, 'Running again');
  // one whose library is at fault is offered the repair, which runs for real
  await page.route('**/kelvara/api', async (route) => {
    const params = new URLSearchParams(route.request().postData() || '');
    if (params.get('act') !== 'show') return route.continue();
    const real = await route.fetch();
    const r = await real.json();
    await route.fulfill({ response: real, json: { ...r, state: 'failing', state_cause: 'library',
                                                   state_detail: 'SQLITE3: database disk image is malformed' } });
  });
  await page.reload();
  await page.locator('#repair').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#state-detail').innerText(), CATALOGUES.en['state.cause.library']);
  await page.unroute('**/kelvara/api');
  await saveAndWait(page, '#repair', 'repair');
  assert.match(await page.locator('#message.ok').innerText(), /built anew.*is running/);
  assert.equal(await status(), 'Running');
  // the rebuild is told in the page's words, not the supervisor's
  assert.equal(await page.locator('#state-detail').innerText(), CATALOGUES.en['state.rebuilding']);
  assert.equal(await page.locator('#repair').isVisible(), false);
  await api('act=remove&name=Elsewhere');
});

test('pages of other origins cannot change anything; the page never sees the session cookie', async () => {
  const nameNow = async () => (await api('act=show&tab=share&start=0&limit=1')).server_name;
  const before = await nameNow();
  await page.reload();
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await page.evaluate(() => document.cookie.includes('nas_sid')), false);
  // another app's page on the same host (same site, other port), then another origin
  const target = `${BASE}kelvara/api`;
  const attack = `<!DOCTYPE html><title>x</title>
    <form id="f" method="post" action="${target}"><input name="act" value="set">
      <input name="server_name" value="Evil form"></form>
    <img src="${target}?act=set&server_name=Evil%20img">
    <script>
      fetch(${JSON.stringify(target)}, { method: 'POST', mode: 'no-cors', credentials: 'include',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'act=set&server_name=Evil+fetch' });
      fetch(${JSON.stringify(target)}, { method: 'POST', credentials: 'include',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Kelvara-Request': '1' },
        body: 'act=set&server_name=Evil+header' }).catch(() => {});
      setTimeout(() => document.getElementById('f').submit(), 300);
    </script>`;
  const server = createServer((req, res) => { res.setHeader('content-type', 'text/html'); res.end(attack); });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  try {
    for (const host of ['127.0.0.1', 'localhost']) {
      const other = await newPage();
      await other.goto(`${BASE}#login=${TOKEN}`);  // the owner is logged in in this browser
      await other.goto(`http://${host}:${server.address().port}/`);
      await new Promise((r) => setTimeout(r, 1500));
      await other.close();
      assert.equal(await nameNow(), before, `from ${host}`);
    }
  } finally {
    server.close();
  }
});

test('on a phone nothing scrolls sideways, dialogs included', async () => {
  const phone = await openPage({ viewport: PHONE });
  await phone.locator('#folders tbody tr').first().waitFor();
  await expectFits(phone, 'main page');
  // every tick box is big enough to hit with a finger
  const small = await phone.$$eval('input[type=checkbox]', (boxes) => boxes
    .filter((b) => b.offsetParent !== null)
    .map((b) => b.getBoundingClientRect()).filter((r) => r.width < 24 || r.height < 24).length);
  assert.equal(small, 0);
  // the head's tick box says what it ticks, the column names being gone
  assert.equal(await phone.locator('#folders thead label[for=select-page]').innerText(), 'Select all folders on this page');
  assert.equal(await page.locator('#folders thead label[for=select-page]').isVisible(), false);
  await shot('phone', phone);
  // the main action is there without scrolling past the server settings
  const add = await phone.locator('#add').boundingBox();
  assert.ok(add.y + add.height <= PHONE.height, `"Add folder" at y = ${add.y}`);
  // a save's result shows where the owner is, not at the top of the page
  const name = await phone.inputValue('#server-name');
  await phone.fill('#server-name', name + ' P');
  await phone.locator('#name-form button[type=submit]').click();
  await phone.locator('#message.ok', { hasText: 'is now called' }).waitFor({ timeout: 60000 * PATIENCE });
  const said = await phone.locator('#message').boundingBox();
  assert.ok(said.y >= 0 && said.y + said.height <= PHONE.height, `the result at y = ${said.y}`);
  await expectFits(phone, 'main page with a result');
  await api(`act=set&server_name=${encodeURIComponent(name)}`);
  await phone.click('#add');
  // the result covered the end of the page: it goes once the owner acts again
  assert.equal(await phone.locator('#message').isVisible(), false);
  await phone.fill('#folder-path', `${V}/Photos/Holiday/with a rather long name that needs to wrap on a phone`);
  await phone.click('#browse');
  await phone.locator('#picker-list button').first().waitFor();
  await expectFits(phone, 'add dialog with picker');
  await expectAccessible(phone, 'phone dialog');
  await shot('phone-dialog', phone);
  await phone.close();
});

test('folder names break between words, never inside one', async () => {
  const conf = `${APP}/etc/kelvara.conf`;
  const saved = readFileSync(conf, 'utf8');
  const names = ['Documentaries', 'Audiobooks', 'Naturdokumentationen'];
  for (const n of names) mkdirSync(`${V}/Media/${n}`, { recursive: true });
  writeFileSync(conf, saved.replace(/\[Autoscan\]\n/, `[Autoscan]\n${names.map((n) => `${n}=${V}/Media/${n}\n`).join('')}`));
  // the words of the elements' text that lie on more than one line
  const broken = (p, selector) => p.evaluate((selector) => {
    const out = [];
    for (const el of document.querySelectorAll(selector)) {
      const text = el.firstChild;
      for (const m of text.textContent.matchAll(/\S+/g)) {
        const r = document.createRange();
        r.setStart(text, m.index);
        r.setEnd(text, m.index + m[0].length);
        if (new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size > 1) out.push(m[0]);
      }
    }
    return out;
  }, selector);
  try {
    const p = await openPage();
    await p.fill('#filter', 'Media/');
    await p.locator('#folders tbody tr', { hasText: 'Naturdokumentationen' }).waitFor();
    for (const width of [1280, 768, 390]) {
      await p.setViewportSize({ width, height: 900 });
      // a name, and its place ("Media › Audiobooks")
      assert.deepEqual(await broken(p, '#folders td.name, #folders td.path span'), [], `${width} px`);
    }
    // the picker's list on a phone
    await p.click('#add');
    await p.click('#browse');
    await p.click('#picker-list button:text-is("Media")');
    await p.locator('#picker-list button', { hasText: 'Naturdokumentationen' }).waitFor();
    assert.deepEqual(await broken(p, '#picker-list button'), [], 'picker at 390 px');
    await p.close();
  } finally {
    writeFileSync(conf, readFileSync(conf, 'utf8').replace(/^(Documentaries|Audiobooks|Naturdokumentationen)=.*\n/gm, ''));
  }
});

test('the page says what it is for, and what is wrong, in an owner’s words', async () => {
  const p = await openPage();
  assert.match(await p.locator('#purpose').innerText(), /TVs.*home network/);
  // when transcoding helps, said beside both switches
  for (const id of ['tc-audio', 'tc-photo']) assert.equal(await p.getAttribute('#' + id, 'aria-describedby'), 'tc-help');
  assert.match(await p.locator('#tc-help').innerText(), /only when a TV cannot play/);
  // the fields ask for a folder or file, not for a spelling of a path
  for (const id of ['folder-path', 'explain-path']) assert.doesNotMatch(await p.getAttribute('#' + id, 'placeholder'), /\//);
  assert.equal(await p.locator('label[for=folder-path]').innerText(), 'Folder on the NAS');

  await p.close();

  // what the NAS reports, as it would reply, told with what to do:
  // [the request, the reply instead of the real one, element, what it says]
  const cases = [
    [{ act: 'check_volume' }, () => ({ success: false, error_code: 5051, error_msg: 'is located at a read-only volume.' }),
     '#readonly', /only read the storage it is installed on.*Check the storage/],
    [{ act: 'show', tab: 'share' }, (r) => ({ ...r, status: 2, state: 'stopped' }),
     '#state-detail', /network port chosen below is not set or not available.*Apply/],
    // each port with its address, or why it has none
    [{ act: 'list_if' }, (r) => ({ ...r, total: 3, data: [...r.data, { bind_interface: 'LAN2', address: '', connected: false },
                                                          { bind_interface: 'LAN3', address: '', connected: true }] }),
     '#bind-interface', /^LAN1 — [\d.]+LAN2 — not connectedLAN3 — connected, no address yet$/],
    // files TVs list but cannot play: how many, where, and what to do
    [{ act: 'show', tab: 'share' }, (r) => ({ ...r, unreadable_files: 3, unreadable_folders: 'Music/Media' }),
     '#watch-warning', /^3 media files in “Music” and “Media” cannot be read by the media server: .*“kelvara-media” read access\.$/],
    // a server that keeps failing: the cause in words (the daemon's own
    // words under the details for support), the repair only for the library
    [{ act: 'show', tab: 'share' }, (r) => ({ ...r, state: 'failing', state_cause: 'port',
                                               state_detail: 'Could not bind to socket.' }),
     '#state-detail', /^Another program on the NAS is using the media server’s network port.*“Start”\.$/],
    [{ act: 'show', tab: 'share' }, (r) => ({ ...r, state: 'failing', state_cause: 'disk_full',
                                               state_detail: 'SQLITE3: database or disk is full' }),
     '#state-detail', /^The disk that holds the media library is full\./],
    // a cause it cannot tell, without the daemon's words: the details it
    // promises are there all the same
    [{ act: 'show', tab: 'share' }, (r) => ({ ...r, state: 'failing', state_cause: 'unknown', state_detail: '' }),
     '#state-detail', /contact support with the details below\.$/],
  ];
  for (const [request, change, selector, says] of cases) {
    const q = await newPage();
    await q.route('**/kelvara/api', async (route) => {
      const params = new URLSearchParams(route.request().postData() || '');
      if (Object.entries(request).some(([k, v]) => params.get(k) !== v)) return route.continue();
      const real = await route.fetch();
      await route.fulfill({ response: real, json: change(await real.json()) });
    });
    await q.goto(`${BASE}#login=${TOKEN}`);
    await q.locator(selector, { hasText: says }).waitFor();
    if (selector === '#state-detail' && (await q.locator('#status').innerText()) !== 'Not working') {
      assert.equal(await q.locator('#status').innerText(), 'Network port unavailable');
    } else if (selector === '#state-detail') {
      assert.equal(await q.locator('#repair').isVisible(), false);
      assert.match(await q.locator('#state-words').textContent(), /^(Could not bind|SQLITE3|state=failing · cause=unknown)/);
      assert.equal(await q.locator('#state-support').isVisible(), true);
    }
    await expectAccessible(q, selector);
    await q.close();
  }
});

test('200 folders: sorted, filtered, ticks kept across pages, the pager valid after removals', async () => {
  const conf = `${APP}/etc/kelvara.conf`;
  const saved = readFileSync(conf, 'utf8');
  let extra = '';
  for (let i = 1; i <= 200; i++) {
    const n = String(i).padStart(3, '0');
    mkdirSync(`${V}/Photos/Bulk/${n}`, { recursive: true });
    extra += `Bulk ${n}=${V}/Photos/Bulk/${n}\n`;
  }
  writeFileSync(conf, saved.replace(/\[Autoscan\]\n/, `[Autoscan]\n${extra}`));
  try {
    const p = await openPage();
    const names = () => p.locator('#folders tbody tr td:nth-child(2)').allInnerTexts();
    await p.locator('#page-info', { hasText: /of 20\d$/ }).waitFor();
    const total = Number((await p.locator('#page-info').innerText()).split(' of ')[1]);
    assert.deepEqual((await names()).slice(0, 3), ['All Music', 'Bulk 001', 'Bulk 002']);

    await p.selectOption('#sort', 'path');
    assert.equal((await names())[0], 'Media');
    await p.fill('#filter', '19');
    assert.deepEqual(await names(), ['Bulk 019', 'Bulk 119', ...Array.from({ length: 8 }, (_, i) => `Bulk 19${i}`)]);
    assert.equal(await p.locator('#page-info').innerText(), '1–10 of 12');

    // ticks on two pages, then removed together
    await p.locator('#folders tbody tr', { hasText: 'Bulk 190' }).getByRole('checkbox').check();
    await p.click('#next');
    assert.deepEqual(await names(), ['Bulk 198', 'Bulk 199']);
    await p.locator('#select-page').check();
    await p.click('#prev');
    assert.equal(await p.locator('#folders tbody tr', { hasText: 'Bulk 190' }).getByRole('checkbox').isChecked(), true);
    assert.equal(await p.locator('#selected-info').innerText(), '3 selected');
    await p.click('#next');
    // several folders are asked about as a list, not run into one sentence
    await p.click('#remove');
    await p.locator('#confirm-dialog').waitFor();
    assert.equal(await p.locator('#confirm-text').innerText(), 'Stop scanning these 3 folders? The files stay on the NAS.');
    assert.deepEqual(await p.locator('#confirm-list li').allInnerTexts(), ['Bulk 190', 'Bulk 198', 'Bulk 199']);
    await saveAndWait(p, '#confirm-ok', 'remove 3 of 200');
    // the used button is gone: focus lands in the list, not on the page's body
    assert.notEqual(await p.evaluate(() => document.activeElement.tagName), 'BODY');
    assert.match(await p.locator('#message.ok').innerText(), /Removed: “Bulk 190”, “Bulk 198”, and “Bulk 199”\./);
    assert.equal(await p.locator('#page-info').innerText(), '1–9 of 9');   // back on a page that exists

    // the filter, sort and page survive a refresh
    await p.fill('#filter', 'Bulk');
    await p.selectOption('#sort', 'path');
    await p.click('#next');
    await p.reload();
    await p.locator('#page-info', { hasText: /^11–20 of 19\d$/ }).waitFor();
    assert.equal(await p.inputValue('#filter'), 'Bulk');
    assert.equal(await p.inputValue('#sort'), 'path');
    // every folder the filter leaves, not only the page, can be ticked at once
    await p.locator('#select-page').check();
    const all = p.locator('#select-all');
    assert.match(await all.innerText(), /^Select all 19\d folders$/);
    await all.click();
    assert.match(await p.locator('#selected-info').innerText(), /^19\d selected$/);
    assert.equal(await p.evaluate(() => document.activeElement.id), 'select-none');
    await p.click('#select-none');
    assert.equal(await p.locator('#selected-info').innerText(), '');

    // removing everything on the last page of all folders, reached in one step
    await p.fill('#filter', '');
    await p.selectOption('#sort', 'name');
    await p.fill('#page-number', '999');
    await p.locator('#page-number').dispatchEvent('change');
    assert.equal(await p.locator('#next').isDisabled(), true);
    await p.locator('#select-page').check();
    const last = (await names()).length;
    await saveAndWait(p, '#remove', undefined, '#confirm-ok');
    const left = total - 3 - last;
    const first = Math.floor((left - 1) / 10) * 10 + 1;
    assert.equal(await p.locator('#page-info').innerText(), `${first}–${left} of ${left}`);
    await p.close();
  } finally {
    writeFileSync(conf, readFileSync(conf, 'utf8').replace(/^Bulk \d+=.*\n/gm, ''));
  }
});

test('the page speaks the browser’s language, or the one picked, and fits and reads well in each', async () => {
  // the browser's language decides until one is picked on the page
  const p = await openPage({ locale: 'de-DE', viewport: PHONE });
  assert.equal(await p.locator('h1').innerText(), 'Medienserver');
  assert.equal(await p.evaluate(() => document.documentElement.lang), 'de');
  await p.locator('#status', { hasText: /Läuft|Angehalten|Startet/ }).waitFor();
  await p.locator('#folders tbody td.serves').first().waitFor();
  await shot('language-de-phone', p);
  // German, the longest, fits a small phone too
  await p.setViewportSize({ width: 320, height: 700 });
  await expectFits(p, 'de at 320 px', 320);
  for (const [lang, catalogue] of Object.entries(CATALOGUES)) {
    await p.setViewportSize(PHONE);
    await p.selectOption('#language', lang);
    await p.locator('h1', { hasText: catalogue['page.title'] }).waitFor();
    await p.locator('#add', { hasText: catalogue['folders.add'] }).waitFor();
    assert.equal(await p.evaluate(() => document.activeElement.id), 'language', `${lang}: focus stays on the switch`);
    await expectFits(p, `${lang} at 390 px`);
    await expectAccessible(p, `${lang} at 390 px`);
    // and its dialogs
    for (const [open, close] of [['#add', '#folder-cancel'], ['#explain-open', '#explain-close']]) {
      await p.click(open);
      await expectFits(p, `${lang} ${open} dialog at 390 px`);
      await expectAccessible(p, `${lang} ${open} dialog at 390 px`);
      await p.click(close);
    }
    await p.setViewportSize({ width: 1280, height: 800 });
    await expectAccessible(p, `${lang} at 1280 px`);
    if (lang === 'fr' || lang === 'ja') await shot(`language-${lang}`, p);
  }
  // the pick is remembered over the browser's language, and the NAS
  // stores it for the titles TVs show
  await p.selectOption('#language', 'fr');
  const stored = () => readFileSync(`${APP}/etc/kelvara.conf`, 'utf8').includes('Language=fr');
  for (let i = 0; i < 600 && !stored(); i++) await p.waitForTimeout(100);
  assert.ok(stored(), 'the language is stored with the settings');
  await p.reload();
  await p.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await p.locator('h1').innerText(), 'Serveur multimédia');
  await p.close();
});

test('in the test language no English is left on the page or in its dialogs', async () => {
  const p = await openPage({}, '?lang=x-pseudo');
  await p.locator('#status', { hasText: '⟦' }).waitFor();
  await p.locator('#folders tbody td.serves').first().waitFor();
  await p.locator('#page-info', { hasText: '⟦' }).waitFor();
  const left = await p.evaluate(() => {
    // the NAS's own data (folder names and paths, the time zone, the port
    // names) and the language names are no page text
    const data = '#folders td.name, #folders td.path, #language, #message-tech, #scan-time';
    const out = [];
    const english = (text) => /[A-Za-z]{2}/.test(text) && !text.includes('⟦');
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n; (n = walker.nextNode());) {
      const el = n.parentElement;
      if (el.closest(data) || el.closest('script')) continue;
      if (english(n.textContent.trim())) out.push(n.textContent.trim());
    }
    for (const el of document.querySelectorAll('[placeholder], [aria-label], [title]')) {
      if (el.closest(data)) continue;
      for (const a of ['placeholder', 'aria-label', 'title']) {
        const v = el.getAttribute(a);
        if (v && english(v)) out.push(`${a}: ${v}`);
      }
    }
    if (english(document.title)) out.push(`title: ${document.title}`);
    return out;
  });
  assert.deepEqual(left, []);
  await p.close();
});

test('the keyboard: Escape closes the innermost thing, typed input is kept, focus stays on the control used', async () => {
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.textContent);
  // Rename by Enter: focus back in the field, the steps not announced one by one
  await page.evaluate(() => {
    window.liveChanges = [];
    const watch = new MutationObserver((list) => {
      for (const m of list) {
        const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
        const live = el.closest('[aria-live]');
        if (live && live.id !== 'message' && live.id !== 'progress') window.liveChanges.push(live.getAttribute('aria-live'));
      }
    });
    for (const id of ['status', 'page-info', 'page-announce']) {
      watch.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
    }
  });
  // through every change below the focus never falls to the page's body
  await page.evaluate(() => {
    window.bodyFocus = 0;
    window.focusWatch = setInterval(() => {
      if (document.body.getAttribute('aria-busy') === 'true' && document.activeElement === document.body) window.bodyFocus++;
    }, 10);
  });
  const name = await page.inputValue('#server-name');
  await page.fill('#server-name', name + ' 2');
  await page.evaluate(() => { document.getElementById('message').hidden = true; });
  await page.locator('#server-name').press('Enter');
  await page.locator('#message.ok', { hasText: 'is now called' }).waitFor({ timeout: 60000 * PATIENCE });
  await page.locator('#progress').waitFor({ state: 'hidden' });
  assert.equal(await focused(), 'server-name');
  assert.deepEqual(await page.evaluate(() => window.liveChanges.filter((v) => v !== 'off')), []);

  // the picker: focus in its list after each step, Escape closes it before the dialog
  await page.click('#add');
  await page.fill('#folder-name', 'Typed');
  await page.click('#browse');
  await page.locator('#picker-list button', { hasText: 'Music' }).click();
  await page.locator('#picker-where', { hasText: /Music$/ }).waitFor();
  assert.equal(await focused(), 'Jazz');
  await page.click('#picker-up');
  await page.locator('#picker-where', { hasText: 'Shared folders' }).waitFor();
  assert.equal(await focused(), 'Music');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#picker').isHidden(), true);
  assert.equal(await page.locator('#folder-dialog').isVisible(), true);
  assert.equal(await focused(), 'browse');
  // Escape on the dialog asks before throwing typed input away
  await page.keyboard.press('Escape');
  await page.locator('#discard-confirm').waitFor();
  assert.equal(await focused(), 'discard-keep');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#folder-name'), 'Typed');
  // a refused field says so to assistive technology
  await page.fill('#folder-name', (await page.locator('#folders td.name').first().innerText()).toLowerCase());
  await page.locator('#folder-name').dispatchEvent('change');
  await page.locator('#name-check', { hasText: 'already used' }).waitFor();
  assert.equal(await page.getAttribute('#folder-name', 'aria-invalid'), 'true');
  assert.equal(await page.getAttribute('#folder-name', 'aria-describedby'), 'name-check');
  await cancelFolderDialog(page);

  // an edit saved: the focus is on the edited row, ticked as before, and
  // its progress is said once, inside the dialog (not also behind it)
  await page.evaluate(() => {
    window.progressSaid = [];
    new MutationObserver(() => {
      const text = document.getElementById('progress-text').textContent;
      if (text) window.progressSaid.push(document.getElementById('folder-dialog').open);
    }).observe(document.getElementById('progress-text'), { childList: true, characterData: true, subtree: true });
  });
  const musicRow = page.locator('#folders tbody tr', { hasText: 'Music' }).first();
  const musicName = await musicRow.locator('td.name').innerText();
  await musicRow.getByRole('checkbox').check();
  await page.click('#edit');
  await waitFor(async () => (await page.inputValue('#folder-name')) === musicName, 20, 'the edit dialog');
  await page.fill('#folder-name', 'Tunes');
  await page.locator('#folder-name').press('Enter');
  await page.locator('#message.ok', { hasText: 'Tunes' }).waitFor({ timeout: 60000 * PATIENCE });
  await page.locator('#progress').waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.value), 'Tunes');
  assert.equal(await page.evaluate(() => document.activeElement.checked), true);
  assert.deepEqual(await page.evaluate(() => window.progressSaid.filter((inDialog) => inDialog)), []);
  assert.equal(await page.evaluate(() => { clearInterval(window.focusWatch); return window.bodyFocus; }), 0,
               'the focus fell to the page body while a change was applied');
  const tunes = await api('act=get&name=Tunes');
  await api(`act=edit&name=Tunes&new_name=${encodeURIComponent(musicName)}&path=${encodeURIComponent(tunes.path)}` +
            `&media=${encodeURIComponent(tunes.media)}`);
  await page.reload();

  // the removal is confirmed in a dialog of the page, its safe answer first
  await page.locator('#folders tbody tr', { hasText: 'Music' }).first().getByRole('checkbox').check();
  await page.click('#remove');
  await page.locator('#confirm-dialog').waitFor();
  assert.equal(await focused(), 'confirm-cancel');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#confirm-dialog').isHidden(), true);
  assert.equal(await focused(), 'remove');
  await page.locator('#folders tbody tr', { hasText: 'Music' }).first().getByRole('checkbox').uncheck();

  // from the row itself: Enter edits its folder, Delete asks to remove it
  const rowBox = page.locator('#folders tbody tr', { hasText: 'Music' }).first().getByRole('checkbox');
  assert.equal(await rowBox.getAttribute('aria-keyshortcuts'), 'Enter Delete');
  assert.match(await page.locator('#row-keys').textContent(), /Enter edits it, Delete removes the ticked folders/);
  await rowBox.focus();
  await page.keyboard.press('Enter');
  await waitFor(async () => (await page.inputValue('#folder-name')) === musicName, 20, 'the edit dialog from the row');
  await page.keyboard.press('Escape');
  await page.locator('#folder-dialog').waitFor({ state: 'hidden' });
  await rowBox.focus();
  await page.keyboard.press('Delete');
  await page.locator('#confirm-dialog').waitFor();
  assert.match(await page.locator('#confirm-text').innerText(), new RegExp(musicName));
  await page.keyboard.press('Escape');
  await rowBox.uncheck();
  // paging or filtering is told to a screen reader; a change to the list is not
  await page.fill('#filter', musicName);
  await page.locator('#page-announce', { hasText: /^1–1 of 1$/ }).waitFor();
  await page.fill('#filter', '');
  // a change made elsewhere redraws the list: the focus stays on the row
  await rowBox.focus();
  await api(`act=set&server_name=${encodeURIComponent(name)}`);
  await waitFor(async () => {
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    return (await page.inputValue('#server-name')) === name;
  }, 60, 'the page to read the change made elsewhere');
  assert.equal(await page.evaluate(() => document.activeElement.closest('tr')?.querySelector('td.name')?.textContent),
               musicName);
});

test('a dialog keeps its input when the session ends or the folder goes meanwhile', async () => {
  mkdirSync(`${V}/Photos/Kept`, { recursive: true });
  await api(`act=add&name=Gone&path=${encodeURIComponent(`${V}/Photos/Kept`)}`);
  const p = await openPage({}, '?dialog=edit%3AGone');
  // the open dialog came back with the address
  await waitFor(async () => (await p.inputValue('#folder-name')) === 'Gone', 20, 'the edit dialog from the address');
  // removed elsewhere: the save says so, and a second save adds it again
  await api('act=remove&name=Gone');
  await p.fill('#folder-name', 'Gone Again');
  await p.click('#folder-save');
  await p.locator('#name-check', { hasText: 'removed meanwhile' }).waitFor({ timeout: 60000 * PATIENCE });
  assert.equal(await p.locator('#folder-title').innerText(), 'Add folder');
  // the session ends: the login comes in front, the input stays
  await p.context().clearCookies();
  await p.click('#folder-save');
  await p.locator('#login-dialog').waitFor();
  assert.equal(await p.locator('#folder-dialog').isVisible(), true);
  assert.equal(await p.inputValue('#folder-name'), 'Gone Again');
  assert.equal(await p.locator('#path-check').innerText(), '');
  await expectAccessible(p, 'login in front of the dialog');
  await p.fill('#login-dialog-token', TOKEN);
  await p.click('#login-dialog button[type=submit]');
  await p.locator('#login-dialog').waitFor({ state: 'hidden' });
  // the save's progress is said inside the open dialog
  await p.click('#folder-save');
  await p.locator('#folder-progress', { hasText: /Adding the folder|Restarting the media server/ }).waitFor();
  await p.locator('#folder-dialog').waitFor({ state: 'hidden', timeout: 60000 * PATIENCE });
  await p.locator('#folders tbody tr', { hasText: 'Gone Again' }).waitFor();
  await api('act=remove&name=Gone%20Again');
  await p.close();
});

test('a folder renamed in another tab is found under its new name; a save cut off by a reload is told', async () => {
  mkdirSync(`${V}/Photos/Action`, { recursive: true });
  await api(`act=add&name=Action&path=${encodeURIComponent(`${V}/Photos/Action`)}`);
  const b = await openPage({}, '?dialog=edit%3AAction');
  await waitFor(async () => (await b.inputValue('#folder-name')) === 'Action', 20, 'the edit dialog');
  assert.equal(await b.inputValue('#folder-path'), 'Photos/Action');
  // tab A renames it; tab B, editing it still, saves "photos only"
  assert.equal((await api(`act=edit&name=Action&new_name=${encodeURIComponent('Action Films')}` +
                          `&path=${encodeURIComponent(`${V}/Photos/Action`)}`)).success, true);
  await b.uncheck('#media-audio');
  await b.uncheck('#media-video');
  await b.click('#folder-save');
  await b.locator('#name-check', { hasText: 'renamed “Action Films” meanwhile' }).waitFor({ timeout: 60000 * PATIENCE });
  assert.equal(await b.inputValue('#folder-name'), 'Action Films');
  // the second save applies B's change to the renamed folder
  await b.click('#folder-save');
  await b.locator('#folder-dialog').waitFor({ state: 'hidden', timeout: 60000 * PATIENCE });
  assert.equal((await api('act=get&name=Action%20Films')).media, 'photo');
  // a reload while an add is saved: the add reaches the NAS, its reply
  // never reaches the page
  await b.click('#add');
  await b.fill('#folder-name', 'Reloaded');
  await b.fill('#folder-path', `${V}/Photos/Holiday`);
  let released;
  const held = new Promise((r) => { released = r; });
  await b.route('**/kelvara/api', async (route) => {
    if (new URLSearchParams(route.request().postData() || '').get('act') !== 'add') return route.continue();
    await route.fetch();
    released();
    await new Promise(() => {});          // the answer never comes
  });
  await b.click('#folder-save');
  await held;
  await b.unroute('**/kelvara/api');
  await b.reload();
  await b.locator('#message.ok', { hasText: '“Reloaded” was saved before the page was reloaded' })
    .waitFor({ timeout: 30000 * PATIENCE });
  assert.equal(await b.locator('#folder-dialog').isVisible(), false, 'no empty Add dialog');
  await api('act=remove&name=Reloaded');
  await api('act=remove&name=Action%20Films');
  await b.close();
});
