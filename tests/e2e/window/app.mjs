// One device in the real window: build/tovrell started by its own WebKitWebDriver with the test
// switch, a fresh data folder of its own and a relay on loopback; helpers that act as a person would
// (clicks, typing, keys) and wait on what the page shows.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { buildDir } from '../lib/paths.mjs';
import { ELEMENT, KEY, WebDriverProcess, until } from './webdriver.mjs';

export const appPath = join(buildDir, 'tovrell');

// The suite is skipped only where the window is not built (a build without the shell).
export const windowSkipReason = () => (existsSync(appPath) ? false : `not built: ${appPath}`);

// What the suite needs besides the window; a missing piece fails the run rather than skipping it.
export function checkTools() {
  if (!process.env.DISPLAY) throw new Error('no display: run the suite under xvfb-run');
  for (const [tool, pkg] of [['WebKitWebDriver', 'webkit2gtk-driver'], ['xdotool', 'xdotool']]) {
    try {
      execFileSync(tool, ['--help'], { stdio: 'ignore' });
    } catch (e) {
      if (e.code === 'ENOENT') throw new Error(`${tool} is not installed (Debian package ${pkg})`);
    }
  }
}

// No desktop session for a test window: a session-bus address that leads nowhere, so that nothing
// autolaunches a bus daemon that would outlive the test, and so that secrets go to the key file in
// the window's own config folder; no accessibility bus either.
export function isolatedDesktop(root) {
  return { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(root, 'no-session-bus')}`, NO_AT_BRIDGE: '1' };
}

// An XPath string literal for any text.
export function lit(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

// XPath of common things on the page, by what a person reads.
export const xp = {
  // A button whose own label (or one of its text lines) is the name.
  button: (name, scope = '') =>
    `${scope}//button[normalize-space()=${lit(name)} or .//text()[normalize-space()=${lit(name)}] or @aria-label=${lit(name)}]`,
  link: (name, scope = '') => `${scope}//a[normalize-space()=${lit(name)}]`,
  heading: (name) => `//*[self::h1 or self::h2 or self::h3][normalize-space()=${lit(name)}]`,
  field: (label, scope = '') =>
    `${scope}//*[self::input or self::textarea][@id=${scope}//label[normalize-space()=${lit(label)}]/@for]`,
  dialog: (title) => `//*[@role='dialog'][.//h2[normalize-space()=${lit(title)}]]`,
  // The innermost element whose whole text is this, even when split over child elements.
  text: (text, scope = '') => `${scope}//*[normalize-space()=${lit(text)}][not(*[normalize-space()=${lit(text)}])]`,
};

const xdotool = promisify(execFile).bind(null, 'xdotool');

export class AppWindow {
  static async open({ relayUrl, name }) {
    const root = mkdtempSync(join(tmpdir(), `tovrell-window-${name}-`));
    const dataHome = join(root, 'data');
    const configHome = join(root, 'config');
    mkdirSync(dataHome, { mode: 0o700 });
    mkdirSync(configHome, { mode: 0o700 });
    const env = {
      ...process.env,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: configHome,
      XDG_CACHE_HOME: join(root, 'cache'),
      // A zone other than UTC, so that the date-time fields' conversion is really exercised.
      TZ: 'America/New_York',
      // The date-time fields' parts follow the locale: month, day, year, then a 24-hour time.
      LANG: 'C.UTF-8',
      LC_ALL: 'C.UTF-8',
    };
    Object.assign(env, isolatedDesktop(root));
    let driver;
    try {
      driver = await WebDriverProcess.start({ env });
      const session = await driver.newSession({
        'webkitgtk:browserOptions': { binary: appPath, args: ['--automation', '--relay', relayUrl] },
      });
      const window = new AppWindow(name, root, dataHome, driver, session);
      await window.until(() => window.session.execute('return document.readyState === "complete" && !!document.querySelector("#root *")'), 'the page to load');
      return window;
    } catch (e) {
      if (driver) await driver.stop();
      rmSync(root, { recursive: true, force: true });
      throw e;
    }
  }

  constructor(name, root, dataHome, driver, session) {
    this.name = name;
    this.root = root;
    this.dataHome = dataHome;
    this.driver = driver;
    this.session = session;
  }

  // What the window showed when a wait failed.
  async describe() {
    const state = await this.session.execute('return [location.pathname, document.body.innerText.slice(0, 800)]');
    return `[${this.name}] at ${state[0]}:\n${state[1]}`;
  }

  until(probe, what, timeout = 20_000) {
    return until(probe, { what: `${what} [${this.name}]`, timeout, describe: () => this.describe() });
  }

  el(xpath, timeout) {
    return this.until(() => this.session.find(xpath), xpath, timeout);
  }

  async visible(xpath, timeout) {
    return this.until(async () => {
      const found = await this.session.find(xpath);
      // The driver's own "displayed" heuristic calls a truncated (ellipsis) line hidden; the page's
      // layout is asked instead.
      const shown = await this.session.execute(
        'const e = arguments[0]; return e.getClientRects().length > 0 && e.checkVisibility({ visibilityProperty: true });',
        [`element:${found}`],
      );
      return shown ? found : null;
    }, `${xpath} to show`, timeout);
  }

  async gone(xpath, timeout) {
    await this.until(async () => (await this.session.findAll(xpath)).length === 0, `${xpath} to go`, timeout);
  }

  // A click on what the xpath names, once it is there and takes clicks (dialogs animate in).
  async click(xpath) {
    await this.until(async () => {
      await this.session.click(await this.session.find(xpath));
      return true;
    }, `a click on ${xpath}`);
  }

  async type(xpath, text) {
    const field = await this.el(xpath);
    await this.session.sendKeys(field, text);
    return field;
  }

  async value(xpath) {
    return this.session.property(await this.el(xpath), 'value');
  }

  async press(...keys) {
    const down = keys.map((value) => ({ type: 'keyDown', value }));
    const up = keys.reverse().map((value) => ({ type: 'keyUp', value }));
    await this.session.actions([{ type: 'key', id: 'keyboard', actions: [...down, ...up] }]);
  }

  pressCtrl(key) {
    return this.press(KEY.Control, key);
  }

  // A date-time field takes its parts one at a time (month, day, year, hour, minute in the window's
  // locale): a click on its first part, then each part typed, Tab moving to the next.
  async fillDateTime(xpath, parts) {
    const field = await this.el(xpath);
    const [width] = await this.session.execute('const r = arguments[0].getBoundingClientRect(); return [r.width];', [`element:${field}`]);
    await this.session.actions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { [ELEMENT]: field }, x: Math.round(-width / 2 + 16), y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    const keys = parts.flatMap((part, i) => [...(i > 0 ? [KEY.Tab] : []), ...part.split('')]);
    await this.session.actions([
      { type: 'key', id: 'keyboard', actions: keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) },
    ]);
  }

  // Closes what a failed step left open, so that the next test starts from a plain screen.
  async dismissDialogs() {
    await this.until(async () => {
      if ((await this.session.findAll("//*[@role='dialog']")).length === 0) return true;
      await this.press(KEY.Escape);
      return false;
    }, 'open dialogs to close', 5_000);
  }

  async enabledClick(xpath) {
    await this.until(async () => {
      const button = await this.session.find(xpath);
      if (await this.session.property(button, 'disabled')) return false;
      await this.session.click(button);
      return true;
    }, `${xpath} to take a click`);
  }

  // A drag with the display's real pointer. WebDriver's pointer actions reach the page as
  // synthesized events, which start an HTML drag but never take part in GTK's drag-and-drop
  // protocol; the X server's test input does, as a person's mouse would.
  async dragWithPointer(fromXpath, toXpath) {
    const centre = async (xpath) =>
      this.session.execute(
        'const r = arguments[0].getBoundingClientRect(); return [r.x + r.width / 2, r.y + Math.min(r.height / 2, 40)];',
        [`element:${await this.el(xpath)}`],
      );
    await this.session.execute(`
      window.__drag = { offset: null, over: [] };
      document.addEventListener('mousemove', (e) => { window.__drag.offset = [e.screenX - e.clientX, e.screenY - e.clientY]; }, true);
      document.addEventListener('dragover', (e) => { window.__drag.over.push(e.target.closest('[data-stage]')?.dataset.stage ?? ''); }, true);`);
    const [fx, fy] = await centre(fromXpath);
    // Where the view sits on the screen, from the page's own view of a pointer move.
    const [sx, sy] = await this.session.execute('return [window.screenX, window.screenY]');
    let offset = null;
    await this.until(async () => {
      await xdotool(['mousemove', String(Math.round(fx + sx)), String(Math.round(fy + sy))]);
      await xdotool(['mousemove_relative', '--', '1', '1']);
      offset = await this.session.execute('return window.__drag.offset');
      return offset !== null;
    }, 'the pointer to reach the window');
    const at = (x, y) => [String(Math.round(x + offset[0])), String(Math.round(y + offset[1]))];
    const [tx, ty] = await centre(toXpath);
    const target = await this.session.execute('return arguments[0].dataset.stage', [`element:${await this.el(toXpath)}`]);
    await xdotool(['mousemove', ...at(fx, fy)]);
    await xdotool(['mousedown', '1']);
    // Small steps past GTK's drag threshold, then across to the target column.
    const steps = 12;
    for (let i = 1; i <= steps; i += 1) {
      await xdotool(['mousemove', ...at(fx + ((tx - fx) * i) / steps, fy + ((ty - fy) * i) / steps)]);
    }
    // The drop is only accepted once the target has answered a few drag positions.
    await this.until(async () => {
      await xdotool(['mousemove_relative', '--', '1', '0']);
      const over = await this.session.execute('return window.__drag.over');
      return over.filter((stage) => stage === target).length >= 3;
    }, `the drag to reach ${toXpath}`);
    await xdotool(['mouseup', '1']);
  }

  path() {
    return this.session.execute('return location.pathname');
  }

  async waitPath(path) {
    await this.until(async () => (await this.path()) === path, `the path ${path}`);
  }

  async heading(name) {
    await this.visible(xp.heading(name));
  }

  // Through the sidebar, as a person moves between screens.
  async openScreen(link, heading) {
    await this.click(xp.link(link, "//aside"));
    await this.heading(heading);
  }

  sessionId() {
    return this.session.execute('return localStorage.getItem("sessionId")');
  }

  // Closes the window through the session, then makes sure the driver and the app are gone.
  async close() {
    try {
      await this.session.close();
    } catch {
      // the driver ends the app in any case
    }
    await this.driver.stop();
    rmSync(this.root, { recursive: true, force: true });
  }
}
