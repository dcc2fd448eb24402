// The page's modules, loaded in Node: copied with their catalogues into a
// folder that declares them ES modules (whatever Node's own default), with
// the codes.js the build wrote into the demo's installed page.
import { copyFileSync, cpSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const copy = mkdtempSync(join(tmpdir(), 'kelvara-www-'));
cpSync(new URL('../../package/www/', import.meta.url), copy, {
  recursive: true, filter: (src) => !/\.(html|css)$/.test(src),
});
const demo = process.env.KELVARA_DEMO_ROOT;
if (!demo) throw new Error('KELVARA_DEMO_ROOT is not set: run scripts/browser-test.sh');
copyFileSync(join(demo, 'usr/local/Tarnhold/kelvara/www/codes.js'), join(copy, 'codes.js'));
writeFileSync(join(copy, 'package.json'), '{ "type": "module" }\n');

export const load = (name) => import(join(copy, name));
