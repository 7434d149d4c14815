// A small client of the W3C WebDriver HTTP protocol, enough to drive the desktop window through
// Debian's WebKitWebDriver. Each driver process runs in a process group of its own, so that closing
// it also ends the app it started, whatever state the session is in.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const KEY = {
  Control: '\uE009',
  Enter: '\uE007',
  Escape: '\uE00C',
  Tab: '\uE004',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  End: '\uE010',
  Home: '\uE011',
  ArrowUp: '\uE013',
  ArrowDown: '\uE015',
};

// Errors worth polling through: the element is not there yet, or React has just replaced it.
const TRANSIENT = new Set(['no such element', 'stale element reference', 'element not interactable', 'element click intercepted']);

export class WebDriverError extends Error {
  constructor(code, message) {
    super(`${code}: ${message}`);
    this.code = code;
  }
}

// A loopback port free at the moment of asking.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns something truthy; transient WebDriver errors count as "not yet".
export async function until(probe, { timeout = 20_000, interval = 50, what = 'condition', describe } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      if (!(e instanceof WebDriverError) || !TRANSIENT.has(e.code)) throw e;
      last = e;
    }
    if (Date.now() > deadline) {
      const state = describe ? await describe().catch((e) => `(state unknown: ${e.message})`) : '';
      throw new Error(`timed out waiting for ${what}${last ? ` (last: ${last.message})` : ''}${state ? `\n${state}` : ''}`);
    }
    await pause(interval);
  }
}

// Driver process groups still running; ended if the test process leaves early.
const running = new Set();
process.on('exit', () => {
  for (const pid of running) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});

for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.once(signal, () => process.exit(128 + number));
}

export class WebDriverProcess {
  // Starts WebKitWebDriver on a free loopback port; `env` is what the app it launches will see.
  static async start({ env }) {
    for (let attempt = 0; ; attempt += 1) {
      const port = await freePort();
      const driver = new WebDriverProcess(port, env);
      try {
        await driver.ready();
        return driver;
      } catch (e) {
        await driver.stop();
        if (attempt >= 2) throw e;
      }
    }
  }

  constructor(port, env) {
    this.base = `http://127.0.0.1:${port}`;
    this.output = '';
    this.child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], {
      env,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const keep = (chunk) => {
      this.output = (this.output + chunk.toString()).slice(-20_000);
    };
    this.child.stdout.on('data', keep);
    this.child.stderr.on('data', keep);
    running.add(this.child.pid);
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }

  async ready() {
    await until(
      async () => {
        if (this.child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${this.output}`);
        try {
          const res = await fetch(`${this.base}/status`);
          return res.ok;
        } catch {
          return false;
        }
      },
      { timeout: 15_000, what: 'WebKitWebDriver to listen' },
    );
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let reply;
    try {
      reply = JSON.parse(text);
    } catch {
      throw new WebDriverError('invalid reply', `${res.status} ${text.slice(0, 200)}`);
    }
    const value = reply.value;
    if (!res.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
      throw new WebDriverError(value?.error ?? String(res.status), value?.message ?? text.slice(0, 200));
    }
    return value;
  }

  async newSession(capabilities) {
    const value = await this.request('POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(this, value.sessionId);
  }

  // Ends the driver and everything it started (the app and its web processes).
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      try {
        process.kill(-this.child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      const timer = setTimeout(() => {
        try {
          process.kill(-this.child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }, 5_000);
      await this.exited;
      clearTimeout(timer);
    }
    // The app may outlive the driver by a moment; the group goes with it.
    try {
      process.kill(-this.child.pid, 'SIGKILL');
    } catch {
      // nothing left
    }
    running.delete(this.child.pid);
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  cmd(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  async find(xpath) {
    const value = await this.cmd('POST', '/element', { using: 'xpath', value: xpath });
    return value[ELEMENT];
  }

  async findAll(xpath) {
    const value = await this.cmd('POST', '/elements', { using: 'xpath', value: xpath });
    return value.map((v) => v[ELEMENT]);
  }

  click(element) {
    return this.cmd('POST', `/element/${element}/click`, {});
  }

  sendKeys(element, text) {
    return this.cmd('POST', `/element/${element}/value`, { text });
  }

  text(element) {
    return this.cmd('GET', `/element/${element}/text`);
  }

  property(element, name) {
    return this.cmd('GET', `/element/${element}/property/${name}`);
  }

  // Runs a function body in the page; elements among `args` are passed as references.
  execute(script, args = []) {
    const wrapped = args.map((a) => (typeof a === 'string' && a.startsWith('element:') ? { [ELEMENT]: a.slice(8) } : a));
    return this.cmd('POST', '/execute/sync', { script, args: wrapped });
  }

  async actions(sources) {
    await this.cmd('POST', '/actions', { actions: sources });
    await this.cmd('DELETE', '/actions');
  }

  refresh() {
    return this.cmd('POST', '/refresh', {});
  }

  back() {
    return this.cmd('POST', '/back', {});
  }

  async close() {
    await this.cmd('DELETE', '');
  }
}

export { ELEMENT };
