// The page's modules, loaded in Node: copied with their catalogues into a
// folder that declares them ES modules (whatever Node's own default).
import { cpSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const copy = mkdtempSync(join(tmpdir(), 'kelvara-www-'));
cpSync(new URL('../../package/www/', import.meta.url), copy, {
  recursive: true, filter: (src) => !/\.(html|css)$/.test(src),
});
writeFileSync(join(copy, 'package.json'), '{ "type": "module" }\n');

export const load = (name) => import(join(copy, name));
