// Serves a built UI on loopback and opens it in Debian's Chromium with the fake bridge installed.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
const fakeBridge = readFileSync(new URL('./fake-bridge.js', import.meta.url), 'utf8');

export const uiRoot = new URL('../..', import.meta.url).pathname;

function serve(root) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '');
    try {
      const body = readFileSync(join(root, path || 'index.html'));
      response.writeHead(200, { 'content-type': TYPES[extname(path || '.html')] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export async function startBrowser(root) {
  const server = await serve(root);
  const profile = mkdtempSync(join(tmpdir(), 'quenda-chromium-'));
  // A fresh profile folder each run; Playwright passes it as --user-data-dir.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const base = `http://127.0.0.1:${server.address().port}/index.html`;
  return {
    // Opens the page at the fragment with the fake bridge answering from the fixture.
    // `prepare` runs on the new page before it loads (to install page.clock, for example).
    async open(fragment, fixture, viewport = { width: 1280, height: 800 }, prepare = async () => {}) {
      const page = await context.newPage();
      await prepare(page);
      await page.setViewportSize(viewport);
      const errors = [];
      page.on('pageerror', (error) => errors.push(error));
      // The browser's own favicon request is no fault of the page.
      page.on('console', (message) => {
        if (message.type() === 'error' && !message.location()?.url?.endsWith('/favicon.ico'))
          errors.push(message.text());
      });
      await page.addInitScript(`${fakeBridge}\ninstallFakeBridge(${JSON.stringify(fixture)});`);
      await page.goto(base + fragment);
      page.errors = errors;
      return page;
    },
    async close() {
      await context.close();
      server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the main window over the fixture and waits until it has loaded. With `clock` ({ start,
// now }), the page's time is the test's and stands still at `now` once the page has loaded.
export async function openMainWindow(browser, fixture, { viewport, clock } = {}) {
  const page = await browser.open('', fixture, viewport, async (p) => {
    if (clock) await p.clock.install({ time: clock.start });
  });
  await page.getByRole('navigation', { name: 'Pages' }).waitFor();
  await page.waitForFunction(() => window.__fake.listened.has('library://changed'));
  if (clock) {
    await page.clock.pauseAt(clock.now);
    // The clock belongs to the whole browser context: time flows again for the pages after this.
    const close = page.close.bind(page);
    page.close = async () => {
      await page.clock.resume();
      await close();
    };
  }
  return page;
}

// Chromium cannot load the app's image scheme. Run in a page (by `page.evaluate` or
// `page.addInitScript`), this asks every image address that begins with `from` of `to` instead,
// where the caller's route answers it.
export function redirectImages({ from, to }) {
  const redirected = (value) => String(value).replace(from, to);
  const source = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  Object.defineProperty(HTMLImageElement.prototype, 'src', {
    ...source,
    set(value) {
      source.set.call(this, redirected(value));
    },
  });
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    return setAttribute.call(this, name, name === 'src' ? redirected(value) : value);
  };
}
