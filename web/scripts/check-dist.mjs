// The desktop shell embeds the built page as exactly four files: the page,
// one script, one stylesheet and the icon. Anything else means the bundler
// split or copied something the shell would not serve.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = fileURLToPath(new URL('../dist', import.meta.url));

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

const files = walk(dist).map((f) => '/' + relative(dist, f).split('\\').join('/')).sort();
const problems = [];
const scripts = files.filter((f) => /^\/assets\/[^/]+\.js$/.test(f));
const styles = files.filter((f) => /^\/assets\/[^/]+\.css$/.test(f));
const icons = files.filter((f) => /^\/assets\/[^/]+\.svg$/.test(f));

if (files.length !== 4) problems.push(`expected 4 files, found ${files.length}: ${files.join(', ')}`);
if (!files.includes('/index.html')) problems.push('missing /index.html');
if (scripts.length !== 1) problems.push(`expected one script under /assets/, found ${scripts.length}`);
if (styles.length !== 1) problems.push(`expected one stylesheet under /assets/, found ${styles.length}`);
if (icons.length !== 1) problems.push(`expected one SVG icon under /assets/, found ${icons.length}`);

if (files.includes('/index.html')) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const must = [
    [/<html lang="en">/, 'lang "en"'],
    [/<meta charset="UTF-8"/i, 'UTF-8 charset'],
    [/name="viewport"/, 'viewport'],
    [/<title>Tovrell<\/title>/, 'title "Tovrell"'],
    [/<div id="root"><\/div>/, 'empty #root'],
  ];
  for (const [re, what] of must) if (!re.test(html)) problems.push(`index.html lacks ${what}`);
  for (const f of [...scripts, ...styles, ...icons]) {
    if (!html.includes(`"${f}"`)) problems.push(`index.html does not reference ${f}`);
  }
  if (scripts[0] && !html.includes(`type="module"`)) problems.push('script is not a module');
}

if (problems.length > 0) {
  console.error('dist check failed:\n  ' + problems.join('\n  '));
  process.exit(1);
}
console.log(`dist check passed: ${files.join(', ')}`);
