// Bundle the tree page script and copy its static files into the folder named on the command line.
import { build } from 'esbuild';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
  console.error('usage: node build.mjs OUTPUT_FOLDER');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const result = await build({
  metafile: true,
  entryPoints: [join(here, 'src', 'main.js')],
  outfile: join(out, 'topola.js'),
  bundle: true,
  format: 'iife',
  minify: true,
  target: ['es2018'],
  legalComments: 'eof',
  logLevel: 'warning',
});
// The licence texts of every package that went into the bundle travel with it.
const packages = new Set();
for (const input of Object.keys(result.metafile.inputs)) {
  const m = input.match(/node_modules\/((?:@[^/]+\/)?[^/]+)\//);
  if (m) packages.add(m[1]);
}
const notices = [];
for (const pkg of [...packages].sort()) {
  const dir = join(here, 'node_modules', pkg);
  const licence = readdirSync(dir).find((f) => /^(licen[cs]e|copying)/i.test(f));
  if (!licence) continue;
  notices.push(`== ${pkg} ==\n\n${readFileSync(join(dir, licence), 'utf8').trim()}\n`);
}
writeFileSync(join(out, 'THIRD-PARTY-NOTICES'), notices.join('\n'));
if (!existsSync(join(out, 'topola.js'))) throw new Error('the bundle was not written');

for (const name of ['index.html', 'tree.css']) copyFileSync(join(here, 'static', name), join(out, name));

const version = (pkg) => JSON.parse(readFileSync(join(here, 'node_modules', pkg, 'package.json'), 'utf8')).version;
writeFileSync(
  join(out, 'VENDOR.md'),
  [
    '# Tree viewer (generated)',
    '',
    'Built by packages/share/scripts/sync_topola_vendor.sh from packages/share/viewer; do not edit.',
    '',
    `- topola ${version('topola')} (Apache-2.0), bundled with its d3 dependencies (ISC)`,
    `- bundler: esbuild ${version('esbuild')}`,
    '',
  ].join('\n'),
);
