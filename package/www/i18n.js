// The page's words in the owner's language.  Every text comes from a
// catalogue (lang/<code>.js: key → text, or for counts key → plural forms);
// a key a catalogue lacks falls back to English.  The language follows the
// browser unless the owner picked one on the page, which is remembered.
import en from './lang/en.js';
import de from './lang/de.js';
import fr from './lang/fr.js';
import es from './lang/es.js';
import it from './lang/it.js';
import nl from './lang/nl.js';
import ptBR from './lang/pt-BR.js';
import pl from './lang/pl.js';
import ja from './lang/ja.js';
import ko from './lang/ko.js';
import zhHans from './lang/zh-Hans.js';
import zhHant from './lang/zh-Hant.js';

export const CATALOGUES = {
  en, de, fr, es, it, nl, 'pt-BR': ptBR, pl, ja, ko, 'zh-Hans': zhHans, 'zh-Hant': zhHant,
};
// Each language by its own name, for the switch.
export const LANGUAGES = {
  en: 'English', de: 'Deutsch', fr: 'Français', es: 'Español', it: 'Italiano', nl: 'Nederlands',
  'pt-BR': 'Português (Brasil)', pl: 'Polski', ja: '日本語', ko: '한국어',
  'zh-Hans': '简体中文', 'zh-Hant': '繁體中文',
};
const STORE_KEY = 'kelvara.language';
// A test language: English marked ⟦…⟧ with its letters changed, so that
// text the catalogues do not give stands out.  Only asked for by address.
export const PSEUDO = 'x-pseudo';

let current = 'en';
let catalogue = en;

// The catalogue language for a browser language tag, or null.
export function match(tag) {
  const t = String(tag || '').toLowerCase();
  if (!t) return null;
  if (t.startsWith('zh')) {
    return /-(hant|tw|hk|mo)\b/.test(t) ? 'zh-Hant' : 'zh-Hans';
  }
  if (t.startsWith('pt')) return 'pt-BR';
  const base = t.split('-')[0];
  return Object.keys(CATALOGUES).find((c) => c.toLowerCase() === base) || null;
}

// The language to use: the one the owner picked, else the browser's first
// that has a catalogue, else English.
export function chooseLanguage(preferred = globalThis.navigator?.languages || [], stored = readStored()) {
  if (stored === PSEUDO || CATALOGUES[stored]) return stored;
  for (const tag of preferred) {
    const m = match(tag);
    if (m) return m;
  }
  return 'en';
}

function readStored() {
  try { return globalThis.localStorage?.getItem(STORE_KEY) || null; } catch (e) { return null; }
}

const PSEUDO_MAP = { a: 'á', e: 'ë', i: 'ï', o: 'ø', u: 'ü', A: 'Å', E: 'Ë', I: 'Ï', O: 'Ø', U: 'Ü' };
function pseudo(text) {
  // (the {placeholders} stay as they are)
  return '⟦' + text.replace(/\{[^}]*\}|[aeiouAEIOU]/g, (m) => PSEUDO_MAP[m] || m) + '⟧';
}

function pseudoCatalogue() {
  const out = {};
  for (const [k, v] of Object.entries(en)) {
    out[k] = typeof v === 'string' ? pseudo(v)
                                   : Object.fromEntries(Object.entries(v).map(([f, s]) => [f, pseudo(s)]));
  }
  return out;
}

// Makes lang the page's language (remembered when remember is true).
export function setLanguage(lang, remember = false) {
  current = lang === PSEUDO || CATALOGUES[lang] ? lang : 'en';
  catalogue = current === PSEUDO ? pseudoCatalogue() : CATALOGUES[current];
  if (remember) {
    try { globalThis.localStorage?.setItem(STORE_KEY, current); } catch (e) { /* not kept */ }
  }
  if (globalThis.document) document.documentElement.lang = current === PSEUDO ? 'en' : current;
  return current;
}

export function language() {
  return current;
}

// The language for Intl: the page's language (English for the test one).
export function locale() {
  return current === PSEUDO ? 'en' : current;
}

function fill(text, vars) {
  return text.replace(/\{(\w+)\}/g, (m, k) => (vars && k in vars ? String(vars[k]) : m));
}

// The text of key with {placeholders} filled from vars.
export function t(key, vars) {
  let text = catalogue[key] ?? en[key];
  if (text === undefined) return key;
  if (typeof text !== 'string') text = text.other;
  return fill(text, vars);
}

// The text of key for the count n, in the language's plural form; {n} is
// the count written as the language writes numbers.
export function tn(key, n, vars) {
  const forms = catalogue[key] ?? en[key];
  if (forms === undefined) return key;
  if (typeof forms === 'string') return fill(forms, { ...vars, n: num(n) });
  // (a catalogue may name the form for none where the language's rule
  // takes it for one, as Portuguese does)
  const rule = n === 0 && forms.zero !== undefined ? 'zero' : new Intl.PluralRules(locale()).select(n);
  const text = forms[rule] ?? forms.other ?? en[key].other;
  return fill(text, { ...vars, n: num(n) });
}

export function num(n, options) {
  return Number(n).toLocaleString(locale(), options);
}

// Words joined as the language joins a list ("A, B and C").
export function joinList(words) {
  try {
    return new Intl.ListFormat(locale(), { style: 'long', type: 'conjunction' }).format(words);
  } catch (e) {
    return words.join(', ');
  }
}

// A list of names, each quoted, as the language writes one.
export function list(items) {
  return joinList(items.map((x) => t('quoted', { text: x })));
}

// Puts the catalogue's texts into the markup: data-i18n (text),
// data-i18n-placeholder, data-i18n-label (aria-label), data-i18n-title.
export function applyMarkup(root = document) {
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll('[data-i18n-placeholder]')) {
    el.placeholder = t(el.dataset.i18nPlaceholder);
  }
  for (const el of root.querySelectorAll('[data-i18n-label]')) {
    el.setAttribute('aria-label', t(el.dataset.i18nLabel));
  }
  for (const el of root.querySelectorAll('[data-i18n-title]')) el.title = t(el.dataset.i18nTitle);
}
