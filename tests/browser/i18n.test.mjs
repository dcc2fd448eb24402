// The page's catalogues: every language gives every text, with the same
// placeholders and the plural forms its language needs; the language
// follows the browser unless the owner picked one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load } from './www.mjs';

const i18n = await load('i18n.js');
const { CATALOGUES, LANGUAGES } = i18n;
const en = CATALOGUES.en;
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort().join(',');
const forms = (v) => (typeof v === 'string' ? { other: v } : v);

test('every catalogue gives every text with the same placeholders', () => {
  assert.deepEqual(Object.keys(LANGUAGES).sort(), Object.keys(CATALOGUES).sort());
  for (const [lang, catalogue] of Object.entries(CATALOGUES)) {
    assert.deepEqual(Object.keys(catalogue).sort(), Object.keys(en).sort(), `${lang}: keys`);
    const rules = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
    for (const [key, value] of Object.entries(en)) {
      const mine = catalogue[key];
      assert.equal(typeof mine, typeof value, `${lang} ${key}: text or plural forms`);
      for (const text of Object.values(forms(mine))) {
        assert.ok(text.length > 0 && text === text.trim(), `${lang} ${key}: not empty, no stray spaces`);
      }
      // (a plural form may leave the count out: "the folder")
      const plain = (text, plural) => placeholders(text).split(',').filter((p) => !(plural && p === 'n')).join(',');
      const plural = typeof value !== 'string';
      const wanted = plain(forms(value).other, plural);
      for (const [form, text] of Object.entries(forms(mine))) {
        assert.equal(plain(text, plural), wanted, `${lang} ${key} (${form}): placeholders`);
      }
      if (typeof value !== 'string') {
        for (const rule of rules) {
          // (a form the language needs, or "other" standing in for it)
          assert.ok(rule in mine || 'other' in mine, `${lang} ${key}: plural form ${rule}`);
        }
        if (rules.includes('few')) assert.ok('few' in mine && 'many' in mine, `${lang} ${key}: few and many`);
      }
    }
  }
});

test('numbers, plurals and lists follow the language', () => {
  const cases = [
    // [language, key, count, expected]
    ['en', 'count.songs', 1, '1 song'],
    ['en', 'count.songs', 1200, '1,200 songs'],
    ['de', 'count.photos', 1200, '1.200 Fotos'],
    ['fr', 'count.songs', 0, '0 morceau'],
    ['pl', 'count.songs', 2, '2 utwory'],
    ['pl', 'count.songs', 5, '5 utworów'],
    ['pl', 'count.songs', 22, '22 utwory'],
    ['ja', 'count.photos', 3, '写真3枚'],
  ];
  for (const [lang, key, n, expected] of cases) {
    i18n.setLanguage(lang);
    assert.equal(i18n.tn(key, n), expected, `${lang} ${key} ${n}`);
  }
  i18n.setLanguage('de');
  assert.equal(i18n.list(['A', 'B', 'C']), '„A“, „B“ und „C“');
  assert.equal(i18n.t('done.rename', { name: 'Wohnzimmer' }), 'Der Server heißt jetzt „Wohnzimmer“.');
  // a text the catalogue lacks falls back to English
  const kept = i18n.CATALOGUES.de['dialog.save'];
  delete i18n.CATALOGUES.de['dialog.save'];
  assert.equal(i18n.t('dialog.save'), 'Save');
  i18n.CATALOGUES.de['dialog.save'] = kept;
  i18n.setLanguage('en');
});

test('the language follows the browser unless the owner picked one', () => {
  const cases = [
    // [browser languages, picked, expected]
    [['de-AT', 'en'], null, 'de'],
    [['sv-SE', 'fr-CA', 'en'], null, 'fr'],
    [['pt-PT'], null, 'pt-BR'],
    [['zh-TW'], null, 'zh-Hant'],
    [['zh-Hant-HK'], null, 'zh-Hant'],
    [['zh-CN'], null, 'zh-Hans'],
    [['zh'], null, 'zh-Hans'],
    [['ko-KR'], null, 'ko'],
    [['sv-SE', 'fi'], null, 'en'],
    [[], null, 'en'],
    [['de-DE'], 'ja', 'ja'],
    [['de-DE'], 'xx', 'de'],
  ];
  for (const [languages, picked, expected] of cases) {
    assert.equal(i18n.chooseLanguage(languages, picked), expected, `${languages} ${picked}`);
  }
});

test('the test language marks every text it gives', () => {
  i18n.setLanguage(i18n.PSEUDO);
  for (const key of Object.keys(en)) {
    const text = typeof en[key] === 'string' ? i18n.t(key, { name: 'N' }) : i18n.tn(key, 2);
    assert.match(text, /^⟦.*⟧$/s, key);
  }
  assert.equal(i18n.t('done.rename', { name: 'Den' }), '⟦Thë sërvër ïs nøw cállëd “Den”.⟧');
  i18n.setLanguage('en');
});

test('the scan time puts the 12-hour marker where each language puts it', async () => {
  const { formatScanTime } = await load('server.js');
  const scan = { scan_year: 2026, scan_month: 1, scan_day: 2, scan_hour: 23, scan_minute: 5, scan_second: 9,
                 date_format: 1, time_format: 1, scan_zone: 'JST' };
  i18n.setLanguage('en');
  assert.equal(formatScanTime(scan), '2026/01/02 11:05:09 PM JST');
  for (const lang of ['ja', 'ko']) {
    i18n.setLanguage(lang);
    assert.match(formatScanTime(scan), /^2026\/01\/02 [^\d\s]+ ?11:05:09 JST$/, lang);
  }
  i18n.setLanguage('en');
  assert.equal(formatScanTime({ ...scan, time_format: 0 }), '2026/01/02 23:05:09 JST');
});

test('Portuguese and Japanese say what the controls do, and count none as none', () => {
  i18n.setLanguage('pt-BR');
  assert.equal(i18n.tn('count.songs', 0), '0 músicas');
  assert.equal(i18n.tn('count.songs', 1), '1 música');
  // one verb per action: rescanning, checking the TVs and the folders' heading differ
  const words = ['server.rescan', 'folders.rescan', 'server.tv_check', 'folders.heading'].map((k) => i18n.t(k));
  assert.equal(new Set(words.map((w) => w.split(' ')[0])).size >= 3, true, words.join(' / '));
  // taking a folder off the list never reads as deleting files
  i18n.setLanguage('ja');
  assert.doesNotMatch(i18n.t('folders.remove') + i18n.t('done.remove', { names: 'A' }), /削除/);
  i18n.setLanguage('en');
});
