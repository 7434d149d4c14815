// A real tovrell-relay on a free loopback port.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { APP_ORIGIN } from './browser.mjs';
import { relayPath } from './paths.mjs';

// `origins`: the page origins allowed to check an account; the Chromium suite serves the page from
// APP_ORIGIN rather than the app's own scheme, the desktop window from "tovrell://localhost".
export async function startRelay({ origins = [APP_ORIGIN] } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tovrell-e2e-relay-'));
  const args = ['--listen', '127.0.0.1:0', '--db', join(root, 'relay.db')];
  for (const origin of origins) args.push('--allow-origin', origin);
  const child = spawn(relayPath, args, {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (c) => {
    stderr += c.toString();
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`relay did not start: ${stderr}`)), 15_000);
    child.on('exit', (code) => reject(new Error(`relay exited (${code}): ${stderr}`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^listening on (\S+)$/.exec(line.trim());
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
  return {
    url: `http://${address}`,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}
