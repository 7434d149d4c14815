// One "device": a tovrell-driver process with its own data folder, spoken to
// one JSON line at a time.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { driverPath } from './paths.mjs';

export class Driver {
  constructor({ relayUrl, name = 'device' } = {}) {
    this.root = mkdtempSync(join(tmpdir(), `tovrell-e2e-${name}-`));
    const dataHome = join(this.root, 'data');
    const configHome = join(this.root, 'config');
    mkdirSync(dataHome, { mode: 0o700 });
    mkdirSync(configHome, { mode: 0o700 });
    const args = relayUrl ? ['--relay', relayUrl] : [];
    this.child = spawn(driverPath, args, {
      env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.nextId = 1;
    this.waiting = new Map();
    this.stderr = '';
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk.toString();
    });
    this.child.on('exit', (code) => {
      for (const { reject } of this.waiting.values()) reject(new Error(`driver exited (${code}): ${this.stderr}`));
      this.waiting.clear();
    });
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      let reply;
      try {
        reply = JSON.parse(line);
      } catch {
        return;
      }
      const entry = this.waiting.get(reply.id);
      if (!entry) return;
      this.waiting.delete(reply.id);
      entry.resolve(reply);
    });
  }

  send(request) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, ...request }) + '\n');
    });
  }

  // The raw envelope: {ok, value} or {ok, error}.
  command(cmd, args = {}) {
    return this.send({ cmd, args });
  }

  // Resolves with the value or rejects with the error text, like the page's invoke.
  async call(cmd, args = {}) {
    const reply = await this.command(cmd, args);
    if (reply.ok) return reply.value;
    throw new Error(`${cmd} failed: ${reply.error}`);
  }

  asset(path) {
    return this.send({ asset: path });
  }

  async close() {
    if (this.child.exitCode === null) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
      await this.exited;
      clearTimeout(timer);
    }
    rmSync(this.root, { recursive: true, force: true });
  }
}
