// Chromium showing the embedded page, its commands forwarded to a driver.
import { readFileSync, existsSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { webDist } from './paths.mjs';

export const APP_ORIGIN = 'http://tovrell.localhost';

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

// Only used while the driver cannot serve the embedded table yet.
function fromDist(path) {
  const clean = normalize(path).replace(/^(\.\.[/\\])+/, '');
  let file = join(webDist, clean);
  if (!existsSync(file) || clean === '/' || !extname(clean)) file = join(webDist, 'index.html');
  return { status: 200, contentType: MIME[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) };
}

async function serveAsset(driver, path, useDist) {
  if (useDist) return fromDist(path);
  const reply = await driver.asset(path);
  if (reply.ok) {
    return { status: 200, contentType: reply.mime, body: Buffer.from(reply.base64, 'base64') };
  }
  return { status: 404, contentType: 'text/plain', body: reply.error ?? 'not found' };
}

// A driver built without the page (its asset table empty) cannot serve it;
// then, and only then, the built files are served straight from web/dist.
async function driverHasPage(driver) {
  const reply = await driver.asset('/index.html');
  if (reply.ok) return true;
  if (!existsSync(join(webDist, 'index.html'))) throw new Error(`no page to serve: ${reply.error}`);
  console.error(`# driver has no embedded page (${reply.error}); serving ${webDist}`);
  return false;
}

// A browser context for one device: its own storage, an en-US locale and a
// zone other than UTC, so that stamp handling is really exercised.
export async function openDevice(browser, driver, relayUrl) {
  const context = await browser.newContext({
    locale: 'en-US',
    timezoneId: 'America/New_York',
    viewport: { width: 1280, height: 800 },
  });
  // The page's own account check calls the loopback relay; Chromium asks
  // for a permission the desktop web view does not have.
  await context.grantPermissions(['local-network-access'], { origin: APP_ORIGIN });
  const useDist = !(await driverHasPage(driver));
  await context.route(`${APP_ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    await route.fulfill(await serveAsset(driver, decodeURIComponent(url.pathname), useDist));
  });
  await context.exposeBinding('__tovrellInvoke', async (_source, message) => {
    const { cmd, args } = JSON.parse(message);
    const reply = await driver.command(cmd, args ?? {});
    return JSON.stringify(reply.ok ? { ok: true, value: reply.value } : { ok: false, error: reply.error });
  });
  await context.addInitScript((relayBaseUrl) => {
    window.__TOVRELL__ = { relayBaseUrl };
    window.webkit = {
      messageHandlers: { invoke: { postMessage: (message) => window.__tovrellInvoke(message) } },
    };
  }, relayUrl);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { context, page, errors, url: (path = '/') => APP_ORIGIN + path };
}
