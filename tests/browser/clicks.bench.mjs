// Click to done on the settings page, against a running demo (run by
// scripts/bench.sh --clicks): for each change, the time from the click that
// makes it (Save, the confirmation's Remove, Rename, Apply) to
// the later of the page's message (the change applied, the server running)
// and a TV seeing the change (a UPnP control point browsing every 50 ms).
//   node clicks.bench.mjs RUNS LABEL
// Prints a table of medians in ms.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const RUNS = Number(process.argv[2] || 5);
const LABEL = process.argv[3] || '';
const PORT = process.env.KELVARA_DEMO_PORT;
const ROOT = process.env.KELVARA_DEMO_ROOT;
const NS = process.env.KELVARA_DEMO_NS;
const TOKEN = process.env.KELVARA_DEMO_TOKEN;
const APP = `${ROOT}/usr/local/Tarnhold/kelvara`;
const V = `${ROOT}/volume1`;
const TV = new URL('../upnp/tv.py', import.meta.url).pathname;
const UDN = 'uuid:' + readFileSync(`${APP}/etc/kelvara.conf`, 'utf8').match(/^Uuid=(.*)$/m)[1];

// A TV waiting for what a change shows: resolves, once it has found the
// server, to { seen }, a promise of the wall-clock time it saw the change
// (wrapped: a promise resolved with a promise would wait for that one).
function tvWaits(args) {
  return new Promise((ready, fail) => {
    const tv = spawn('ip', ['netns', 'exec', NS, '/usr/bin/python3', TV, UDN, ...args,
                            '--every', '50', '--ready', '1', '--timeout', '30']);
    let out = '';
    tv.stdout.on('data', (d) => { out += d; });
    tv.stderr.on('data', (d) => {
      if (String(d).includes('ready')) {
        ready({ seen: new Promise((seen, never) => tv.on('close', (code) => {
          if (code === 0) seen(JSON.parse(out).ended_at * 1000);
          else never(new Error(`the TV never saw the change: ${out}`));
        })) });
      }
    });
    tv.on('error', fail);
    tv.on('close', (code) => { if (code !== 0) fail(new Error(`the TV never found the server: ${out}`)); });
  });
}

// The times are the page's own (epoch ms), taken where the browser handles
// the click and where the message appears, so that what the test driver
// adds around a click counts for nothing.
async function watchPage(page, selector) {
  await page.evaluate((sel) => {
    window.clickedAt = 0;
    window.toldAt = 0;
    const message = document.getElementById('message');
    message.hidden = true;
    const now = () => performance.timeOrigin + performance.now();
    document.addEventListener('click', (e) => {
      if (!window.clickedAt && e.target.closest(sel)) window.clickedAt = now();
    }, { capture: true });
    const seen = new MutationObserver(() => {
      if (!message.hidden && !window.toldAt) {
        window.toldAt = now();
        seen.disconnect();
      }
    });
    seen.observe(message, { attributes: true, attributeFilter: ['hidden'] });
  }, selector);
}

const row = (page, name) => page.locator('#folders tbody tr', { has: page.locator('td.name', { hasText: new RegExp(`^${name}$`) }) });

// One change: what the TV waits for (or null), what is typed or ticked
// first, and the click that makes it (timed from there).
async function measure(page, tvArgs, prepare, selector) {
  await prepare();
  const waiter = tvArgs ? await tvWaits(tvArgs) : null;
  await watchPage(page, selector);
  await page.click(selector);
  await page.waitForFunction(() => window.toldAt > 0, null, { timeout: 120000 });
  // (the list read again after the message: the next change waits for it)
  await page.locator('#progress').waitFor({ state: 'hidden', timeout: 120000 });
  const { clickedAt, toldAt } = await page.evaluate(() => ({ clickedAt: window.clickedAt, toldAt: window.toldAt }));
  const page1 = toldAt - clickedAt;
  const tv = waiter ? (await waiter.seen) - clickedAt : null;
  if (process.env.KELVARA_CLICKS_TRACE) console.log(`${selector}: ${Math.round(page1)} ms: ${await page.locator('#message-text').innerText()}`);
  return { page: page1, tv, done: Math.max(page1, tv ?? 0) };
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--no-first-run'],
});
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
page.setDefaultTimeout(120000);
await page.goto(`http://127.0.0.1:${PORT}/#login=${TOKEN}`);
await page.locator('#app').waitFor({ state: 'visible' });
await page.locator('#status', { hasText: 'Running' }).waitFor();

const results = { add: [], edit: [], remove: [], set: [], set_transcode: [] };
const serverName = await page.inputValue('#server-name');
for (let run = 1; run <= RUNS; run++) {
  const name = `Bench ${run}`, renamed = `Bench ${run} R`;
  // (a folder with nothing to serve is no container TVs see)
  mkdirSync(`${V}/Photos/Bench/b${run}`, { recursive: true });
  copyFileSync(`${V}/Photos/Holiday/beach.jpg`, `${V}/Photos/Bench/b${run}/beach.jpg`);
  results.add.push(await measure(page, ['list', '', '--has', name], async () => {
    await page.click('#add');
    await page.fill('#folder-name', name);
    await page.fill('#folder-path', `Photos/Bench/b${run}`);
  }, '#folder-save'));
  results.edit.push(await measure(page, ['list', '', '--has', renamed], async () => {
    await row(page, name).getByRole('checkbox').check();
    await page.click('#edit');
    await page.locator('#folder-name').waitFor();
    await page.waitForFunction((n) => document.getElementById('folder-name').value === n, name);
    await page.fill('#folder-name', renamed);
  }, '#folder-save'));
  results.remove.push(await measure(page, ['list', '', '--lacks', renamed], async () => {
    await row(page, renamed).getByRole('checkbox').check();
    await page.click('#remove');
  }, '#confirm-ok'));
  const newName = `${serverName} ${run}`;
  results.set.push(await measure(page, ['name', '--until', newName], async () => {
    await page.fill('#server-name', newName);
  }, '#name-form button[type=submit]'));
  // (what TVs get of it shows only in a converted file: the page's part)
  results.set_transcode.push(await measure(page, null, async () => {
    await page.click('#tc-audio');
  }, '#pref-form button[type=submit]'));
}
await page.fill('#server-name', serverName);
await page.click('#name-form button[type=submit]');
await page.locator('#message').waitFor({ state: 'visible', timeout: 120000 });
await page.locator('#progress').waitFor({ state: 'hidden', timeout: 120000 });
await browser.close();

const median = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  return s.length ? Math.round(s[Math.floor(s.length / 2)]) : '—';
};
console.log(`click to done, ${LABEL} (median of ${RUNS}, ms)`);
console.log('change         page   TV     done');
for (const [change, xs] of Object.entries(results)) {
  console.log(`${change.padEnd(14)} ${String(median(xs.map((x) => x.page))).padEnd(6)} ` +
              `${String(median(xs.map((x) => x.tv))).padEnd(6)} ${median(xs.map((x) => x.done))}`);
}
