// What the window does when it goes and what its environment cannot make it open: a change asked
// for just before the close is kept even behind a queue of slow reads, and a normal start opens no
// inspector port whatever its environment says.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Driver } from '../lib/driver.mjs';
import { driverPath } from '../lib/paths.mjs';
import { AppWindow, appPath, checkTools, isolatedDesktop, windowSkipReason, xp } from './app.mjs';
import { WebDriverProcess, freePort, until } from './webdriver.mjs';

const skip = windowSkipReason();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const xdotool = promisify(execFile).bind(null, 'xdotool');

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

// Runs `calls` ([name, args] pairs) through the headless host on the data folder under `root`, as
// a new start of the app would find it, and gives their answers.
function readBack(root, calls) {
  const child = spawn(driverPath, [], {
    env: { ...process.env, XDG_DATA_HOME: join(root, 'data'), XDG_CONFIG_HOME: join(root, 'config') },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (chunk) => {
    out += chunk;
  });
  child.stdin.end(calls.map(([cmd, args], id) => JSON.stringify({ id, cmd, args })).join('\n') + '\n');
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => {
      if (code !== 0) return reject(new Error(`the driver ended with ${code}`));
      const answers = out.trim().split('\n').map((line) => JSON.parse(line));
      resolve(calls.map((_, id) => answers.find((a) => a.id === id)));
    });
  });
}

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

  it('writes a create and the edits after it, queued behind slow reads, once the window has gone; the reads are dropped', async () => {
    // An account and enough contacts that a list of 500 takes a while, made by the headless host
    // on the data folder the window then opens.
    const seeder = new Driver({ name: 'window-close' });
    const root = seeder.root;
    roots.push(root);
    const session = await seeder.call('signup', { username: 'closer', password: 'closing pass 1', displayName: 'Cleo Closer' });
    const made = [];
    for (let i = 0; i < 600; i++) {
      const n = String(i).padStart(4, '0');
      const data = { first_name: 'Seed', last_name: `Seed${n}`, email: `seed${n}@example.com`, job_title: 'Buyer' };
      made.push(seeder.call('create_contact', { data, userId: session.user_id }));
    }
    const seeded = { first: (await Promise.all(made))[0].id, user: session.user_id };
    seeder.child.stdin.end();
    assert.equal(await seeder.exited, 0);

    const first = await openOn(root, 'closing');
    windows.push(first);
    await first.session.execute(`localStorage.setItem('sessionId', ${JSON.stringify(session.id)}); location.reload();`);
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
    const reads = Math.min(4_000, Math.ceil(15_000 / Math.max(oneRead, 0.5)));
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
    // Then a run of edits of one contact, which must all be written, in order, after the create.
    const edits = 150;
    await first.session.execute(`${CALL}
      for (let i = 0; i < ${edits}; i++) {
        const data = { first_name: 'Seed', last_name: 'Seed0000', job_title: 'Edit ' + i };
        call('update_contact', { id: ${JSON.stringify(seeded.first)}, data, userId: ${JSON.stringify(seeded.user)} });
      }`);
    await pause(100);
    const answered = await first.session.execute('return window.__answered');
    assert.ok(answered < reads / 2, `${answered} of ${reads} reads answered before the close`);

    const app = childPid(first.driver.child.pid, 'tovrell');
    assert.ok(app, 'the window process');
    const shown = async () => (await xdotool(['search', '--onlyvisible', '--name', '^Tovrell$']).catch(() => ({ stdout: '' }))).stdout.trim() !== '';
    assert.ok(await shown(), 'the window on the screen');
    const closed = Date.now();
    first.session.cmd('DELETE', '/window').catch(() => {});
    // The window leaves the screen while the process is still writing.
    let goneWhileWriting = false;
    await until(async () => {
      const alive = running(app);
      if (alive && !(await shown())) goneWhileWriting = true;
      return !alive;
    }, { what: 'the window process to end', timeout: 40_000, interval: 10 });
    const took = Date.now() - closed;
    assert.ok(goneWhileWriting, `the window stayed on the screen until the process ended (${took} ms)`);
    // The reads still queued were not run: all of them would take seconds.
    const queuedTime = (reads - answered) * oneRead;
    assert.ok(took < queuedTime / 2, `ended ${took} ms after the close; the queued reads take ${Math.round(queuedTime)} ms`);
    assert.doesNotMatch(first.driver.output, /Closing: /);
    await first.driver.stop();

    // What the next start finds: the same back end on the same data folder.
    const [created, edited] = await readBack(root, [
      ['list_contacts', { search: 'Minute' }],
      ['get_contact', { id: seeded.first }],
    ]);
    assert.deepEqual(created.value.map((c) => `${c.first_name} ${c.last_name}`), ['Last Minute']);
    assert.equal(edited.value.job_title, `Edit ${edits - 1}`);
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
      const deadline = Date.now() + 1_500;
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
