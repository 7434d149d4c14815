// What the window does when it goes and what its environment cannot make it open: a change asked
// for just before the close is kept even behind a queue of slow reads, and a normal start opens no
// inspector port whatever its environment says.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppWindow, appPath, checkTools, isolatedDesktop, windowSkipReason, xp } from './app.mjs';
import { WebDriverProcess, until } from './webdriver.mjs';

const skip = windowSkipReason();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A relay nobody listens on: nothing here syncs.
const NO_RELAY = 'http://127.0.0.1:9';

function desktopEnv(root) {
  return {
    ...process.env,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    LANG: 'C.UTF-8',
    LC_ALL: 'C.UTF-8',
    ...isolatedDesktop(root),
  };
}

// A window on the data folder under `root`, which outlives it (a restart opens the same folder).
async function openOn(root, name) {
  const driver = await WebDriverProcess.start({ env: desktopEnv(root) });
  try {
    const session = await driver.newSession({
      'webkitgtk:browserOptions': { binary: appPath, args: ['--automation', '--relay', NO_RELAY] },
    });
    const window = new AppWindow(name, root, join(root, 'data'), driver, session);
    await window.until(() => window.session.execute('return document.readyState === "complete" && !!document.querySelector("#root *")'), 'the page to load');
    return window;
  } catch (e) {
    await driver.stop();
    throw e;
  }
}

// The page's own command channel, as the page calls it.
const CALL = 'const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);';

// A child of `parent` whose program is `name` (pgrep sees the first 15 characters of a name).
function childPid(parent, name) {
  try {
    const found = execFileSync('pgrep', ['-P', String(parent), '-x', name.slice(0, 15)], { encoding: 'utf8' });
    return Number(found.trim().split('\n')[0]) || null;
  } catch {
    return null;
  }
}

function running(pid) {
  try {
    // A process its parent has not reaped yet has ended too.
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

describe('closing the window', { skip }, () => {
  const roots = [];
  const windows = [];

  before(() => checkTools());
  after(async () => {
    for (const w of windows) await w.driver.stop().catch(() => {});
    for (const root of roots) rmSync(root, { recursive: true, force: true });
  });

  it('keeps a contact created just before the close, behind a queue of slow reads, and drops the reads', async () => {
    const root = mkdtempSync(join(tmpdir(), 'tovrell-window-close-'));
    roots.push(root);
    for (const dir of ['data', 'config']) mkdirSync(join(root, dir), { mode: 0o700 });
    const first = await openOn(root, 'closing');
    windows.push(first);

    // An account and enough contacts that a list of 500 takes a while, through the page's channel.
    const seeded = await first.session.execute(`${CALL}
      return call('signup', { username: 'closer', password: 'closing pass 1', displayName: 'Cleo Closer' }).then(async (session) => {
        if (!session.ok) return session.error;
        localStorage.setItem('sessionId', session.value.id);
        for (let batch = 0; batch < 3; batch++) {
          const made = [];
          for (let i = 0; i < 200; i++) {
            const n = String(batch * 200 + i).padStart(4, '0');
            made.push(call('create_contact', { data: { first_name: 'Seed', last_name: 'Seed' + n, email: 'seed' + n + '@example.com', job_title: 'Buyer' }, userId: session.value.user_id }));
          }
          const failed = (await Promise.all(made)).find((r) => !r.ok);
          if (failed) return failed.error;
        }
        return 'ok';
      });`);
    assert.equal(seeded, 'ok');
    await first.session.execute('location.reload()');
    await first.until(() => first.session.execute('return document.readyState === "complete" && !!document.querySelector("aside")'), 'the page to load');
    await first.openScreen('Contacts', 'Contacts');
    await first.click(xp.button('Add Contact'));
    const dialog = xp.dialog('New Contact');
    await first.type(xp.field('First Name *', dialog), 'Last');
    await first.type(xp.field('Last Name *', dialog), 'Minute');

    // How long a read of 500 takes here, one after another, so that the queue below is long enough
    // to matter.
    const oneRead = await first.session.execute(`${CALL}
      const started = performance.now();
      const reads = [];
      for (let i = 0; i < 40; i++) reads.push(call('list_contacts', { limit: 500 }));
      return Promise.all(reads).then(() => (performance.now() - started) / 40);`);
    const reads = Math.ceil(5_000 / Math.max(oneRead, 0.5));
    // The reads go first, unanswered; then the page's own create, which waits behind them. The page's
    // messages are watched so that the close comes only once the create has left the page.
    await first.session.execute(`${CALL}
      const handler = window.webkit.messageHandlers.invoke;
      const post = handler.postMessage.bind(handler);
      window.__sent = [];
      handler.postMessage = (message) => { window.__sent.push(JSON.parse(message).cmd); return post(message); };
      window.__answered = 0;
      for (let i = 0; i < ${reads}; i++) call('list_contacts', { limit: 500, offset: i % 4 }).then(() => { window.__answered++; });`);
    await first.click(xp.button('Create Contact', dialog));
    await first.until(() => first.session.execute('return window.__sent.includes("create_contact")'), 'the create to be sent');
    await pause(100);
    const answered = await first.session.execute('return window.__answered');
    assert.ok(answered < reads / 2, `${answered} of ${reads} reads answered before the close`);

    const app = childPid(first.driver.child.pid, 'tovrell');
    assert.ok(app, 'the window process');
    const closed = Date.now();
    first.session.cmd('DELETE', '/window').catch(() => {});
    await until(() => !running(app), { what: 'the window process to end', timeout: 40_000 });
    const took = Date.now() - closed;
    // The reads still queued were not run: all of them would take about 5 s.
    const queuedTime = (reads - answered) * oneRead;
    assert.ok(took < queuedTime / 2, `ended ${took} ms after the close; the queued reads take ${Math.round(queuedTime)} ms`);
    assert.doesNotMatch(first.driver.output, /Closing: /);
    await first.driver.stop();

    const again = await openOn(root, 'reopened');
    windows.push(again);
    const found = await again.session.execute(`${CALL}
      return call('list_contacts', { search: 'Minute' }).then((r) => r.ok ? r.value.map((c) => c.first_name + ' ' + c.last_name) : r.error);`);
    assert.deepEqual(found, ['Last Minute']);
    await again.driver.stop();
  });
});

describe('the inspector', { skip }, () => {
  const started = [];
  let root;

  before(() => {
    checkTools();
    root = mkdtempSync(join(tmpdir(), 'tovrell-window-inspector-'));
  });
  after(() => {
    for (const child of started) {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
    rmSync(root, { recursive: true, force: true });
  });

  // Starts the app straight (no WebDriver) with the inspector variables set; returns whether the
  // inspector's port ever listened while the page ran.
  async function inspectorOpens(args, name) {
    const [httpPort, serverPort] = [await freePort(), await freePort()];
    const dir = join(root, name);
    const env = {
      ...desktopEnv(dir),
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${httpPort}`,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${serverPort}`,
    };
    const child = spawn(appPath, args, { env, detached: true, stdio: 'ignore' });
    started.push(child);
    try {
      // The page is up once the web process runs; the inspector, when it opens, opens before that.
      await until(() => childPid(child.pid, 'WebKitWebProcess'), { what: 'the web process', timeout: 20_000 });
      const deadline = Date.now() + 3_000;
      while (Date.now() < deadline) {
        if ((await listening(httpPort)) || (await listening(serverPort))) return true;
        await pause(100);
      }
      return false;
    } finally {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
  }

  it('opens no port on a normal start, whatever the environment says; the test switch keeps it', async () => {
    assert.equal(await inspectorOpens([], 'normal'), false);
    // The same check sees the port when the variables are honoured: only the test switch does that.
    assert.equal(await inspectorOpens(['--automation'], 'automation'), true);
  });
});
