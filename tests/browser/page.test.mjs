// The settings page in headless Chromium against a running demo
// (scripts/browser-test.sh starts one and passes where it runs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { chromium } from 'playwright-core';

const PORT = process.env.KELVARA_DEMO_PORT;
const ROOT = process.env.KELVARA_DEMO_ROOT;
const NS = process.env.KELVARA_DEMO_NS;
const TOKEN = process.env.KELVARA_DEMO_TOKEN;
const SHOTS = process.env.KELVARA_SCREENSHOTS;
const APP = `${ROOT}/usr/local/Tarnhold/kelvara`;
const BASE = `http://127.0.0.1:${PORT}/`;

let browser, page;

function daemonTitles() {
  try {
    return execFileSync('ip', ['netns', 'exec', NS, new URL('daemon-titles.sh', import.meta.url).pathname, APP],
                        { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

async function waitFor(check, seconds, what) {
  for (let i = 0; i < seconds * 4; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 250));
  }
  assert.fail('timed out waiting for ' + what);
}

async function shot(name) {
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png`, fullPage: true });
}

before(async () => {
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  page = await browser.newPage({ viewport: { width: 1000, height: 760 } });
  page.on('dialog', (d) => d.accept());
});

after(async () => {
  await browser?.close();
});

test('without a session the page asks the person to log in', async () => {
  await page.goto(BASE);
  await page.locator('#login').waitFor({ state: 'visible' });
  assert.match(await page.locator('#message').innerText(), /session has expired/);
  assert.equal(await page.locator('#app').isVisible(), false);
  await shot('login');
});

test('the login link opens the settings', async () => {
  await page.goto(`${BASE}#login=${TOKEN}`);
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.locator('#folders tbody tr', { hasText: 'Music' }).waitFor();
  assert.equal(await page.locator('#status').innerText(), 'Running');
  assert.match(await page.locator('#scan-time').innerText(), /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}$/);
  await shot('settings');
});

test('renaming the server lasts across a reload', async () => {
  await page.fill('#server-name', 'Living Room & "Den"');
  await page.click('#name-form button');
  await page.locator('#message.ok').waitFor();
  await page.reload();
  await page.locator('#app').waitFor({ state: 'visible' });
  await waitFor(async () => (await page.inputValue('#server-name')) === 'Living Room & "Den"', 10, 'the name');
});

test('a folder is added, imported by the server, refused twice and removed', async () => {
  const path = `${ROOT}/volume1/Photos/Holiday`;
  await page.click('#add');
  await page.fill('#folder-name', 'Holiday');
  await page.fill('#folder-path', path);
  await page.click('#folder-save');
  await page.locator('#folders tbody tr', { hasText: 'Holiday' }).waitFor();
  await waitFor(() => daemonTitles().includes('Holiday'), 60, 'the server to import Holiday');

  // the same name again
  await page.click('#add');
  await page.fill('#folder-name', 'holiday');
  await page.locator('#folder-name').dispatchEvent('change');
  await page.locator('#name-check', { hasText: 'Error 5008: The name has been used.' }).waitFor();
  await shot('name-taken');
  await page.click('#folder-cancel');

  // remove it again
  await page.locator('#folders tbody tr', { hasText: 'Holiday' }).locator('input').check();
  await page.click('#remove');
  await page.locator('#message.ok', { hasText: 'Removed: Holiday.' }).waitFor();
  assert.equal(await page.locator('#folders tbody tr', { hasText: 'Holiday' }).count(), 0);
  await waitFor(() => !daemonTitles().includes('Holiday'), 60, 'the server to forget Holiday');
});

test('a folder that contains scanned folders replaces them after confirmation', async () => {
  await page.click('#add');
  await page.fill('#folder-name', 'Rock');
  await page.fill('#folder-path', `${ROOT}/volume1/Music/Rock`);
  await page.locator('#folder-path').dispatchEvent('change');
  await page.locator('#path-check', { hasText: 'inside the folder "Music"' }).waitFor();
  await page.click('#folder-cancel');

  // Music/Rock as a folder of its own, then Music contains it
  await page.locator('#folders tbody tr', { hasText: 'Music' }).locator('input').check();
  await page.click('#edit');
  await page.fill('#folder-path', `${ROOT}/volume1/Music/Rock`);
  await page.fill('#folder-name', 'Rock');
  await page.click('#folder-save');
  await page.locator('#folders tbody tr', { hasText: 'Rock' }).waitFor();

  await page.click('#add');
  await page.fill('#folder-name', 'All Music');
  await page.fill('#folder-path', `${ROOT}/volume1/Music`);
  await page.click('#folder-save');
  await page.locator('#overlap-list li', { hasText: 'Rock' }).waitFor();
  await shot('replace-confirmation');
  await page.click('#folder-save');
  await page.locator('#folders tbody tr', { hasText: 'All Music' }).waitFor();
  assert.equal(await page.locator('#folders tbody tr', { hasText: 'Rock' }).count(), 0);
});
