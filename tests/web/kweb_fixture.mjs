// What the web page's tests share: the page served from 127.0.0.1 by
// scripts/web_serve.py (or by a plain static server that sends no isolation
// headers), Debian's Chromium and Firefox ESR driven headless by
// puppeteer-core (no browser is downloaded; Chromium through its DevTools
// protocol, Firefox through WebDriver BiDi), the page booted and typed into
// as a user does, what it logs as an error collected, its windows read back (canvas pixels through screenshots at device
// scale 1, text through the page's debug hook, which reads the frame with
// the system's own cell reader), and the native program's headless runs
// whose frames and text the page must equal.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {after, before} from 'node:test';

import {PNG} from 'pngjs';
import puppeteer from 'puppeteer-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const SITE = process.env.KWEB_SITE || path.join(ROOT, 'build/web');
export const NATIVE = process.env.KOLVAR_BINARY || path.join(ROOT, 'build/release/kolvar6r');
export const WAIT_MS = 10000; // longest wait for anything the page should show
const POLL_MS = 20;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it returns a truthy value, at most ms; returns the last value.
export async function waitFor(fn, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v || Date.now() >= end) return v;
    await sleep(POLL_MS);
  }
}

// ---- the server and the browser ----

// The browsers every test runs in, by name (KWEB_BROWSERS=chromium picks one).
export const BROWSERS = (process.env.KWEB_BROWSERS || 'chromium,firefox').split(',');

// The site (or another folder) on a free port; stop() ends the server, pid
// is its process. By default scripts/web_serve.py, which sends the isolation
// headers; plain: Python's own http.server, which sends none.
export async function serve(dir = SITE, {plain = false} = {}) {
  const args = plain ? ['-m', 'http.server', '--bind', '127.0.0.1', '--directory', dir, '0']
                     : [path.join(ROOT, 'scripts/web_serve.py'), dir, '0'];
  const srv = spawn('python3', args, {stdio: ['ignore', 'pipe', plain ? 'ignore' : 'inherit']});
  const url = await new Promise((resolve, reject) => {
    let out = '';
    srv.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/serving (http:\S+)/) || out.match(/Serving HTTP on \S+ port (\d+)/);
      if (m) resolve(m[1].startsWith('http') ? m[1] : `http://127.0.0.1:${m[1]}/`);
    });
    srv.on('exit', (code) => reject(new Error('the server ended with ' + code)));
  });
  return {url, pid: srv.pid, stop: () => srv.kill()};
}

// The browser `kind` ('chromium' or 'firefox'), headless, with a new empty
// profile and nothing that reaches out; `prefs` are more of Firefox's
// preferences. b.kweb says which it is and where its downloads go.
export async function browser(kind = 'chromium', {prefs = {}} = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `kweb-${kind}-`));
  const downloads = path.join(profile, 'downloads');
  fs.mkdirSync(downloads);
  const b = kind === 'firefox' ? await firefox(profile, downloads, prefs) : await chromium(profile);
  b.kweb = {kind, downloads};
  const close = b.close.bind(b);
  b.close = async () => {
    await close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return b;
}

function chromium(profile) {
  const args = ['--disable-gpu', '--force-color-profile=srgb', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({executablePath: '/usr/bin/chromium', headless: true, userDataDir: profile,
                           args});
}

// Firefox saves downloads into the folder without asking; it reaches out
// for nothing (updates, telemetry, safe browsing lists).
function firefox(profile, downloads, prefs) {
  return puppeteer.launch({
    browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true,
    userDataDir: profile,
    extraPrefsFirefox: {
      'browser.download.dir': downloads, 'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.helperApps.neverAsk.saveToDisk': 'application/json',
      'browser.download.always_ask_before_handling_new_types': false,
      'app.update.enabled': false, 'datareporting.policy.dataSubmissionEnabled': false,
      'toolkit.telemetry.enabled': false, 'browser.safebrowsing.malware.enabled': false,
      'browser.safebrowsing.phishing.enabled': false, 'network.captive-portal-service.enabled': false,
      ...prefs,
    },
  });
}

// Called inside a suite: the page served and the browser `kind` for its
// tests, in s.srv and s.b, started before them and ended after them.
export function served(kind) {
  const s = {srv: null, b: null};
  before(async () => {
    s.srv = await serve();
    s.b = await browser(kind);
  });
  after(async () => {
    await s.b.close();
    s.srv.stop();
  });
  return s;
}

// Lets downloads of the page go into the browser's folder (b.kweb.downloads).
export async function allowDownloads(page) {
  if (page.browser().kweb.kind !== 'chromium') return; // set at launch
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior',
                 {behavior: 'allow', downloadPath: page.browser().kweb.downloads});
}

// A new page whose errors are kept in page.kwebErrors: uncaught ones and
// every console message of type error.
export async function newPage(b) {
  const page = await b.newPage();
  page.kwebErrors = [];
  page.on('pageerror', (e) => page.kwebErrors.push('page error: ' + (e.message || e)));
  page.on('console', (m) => {
    if (m.type() === 'error') page.kwebErrors.push('console error: ' + m.text());
  });
  return page;
}

// A fresh page booted to the console's prompt, the console's canvas
// clicked so that the page has the keyboard. `query` is the page's
// (e.g. "?trace"); `scale` its devicePixelRatio.
export async function boot(b, url, query = '', scale = 1) {
  const page = await newPage(b);
  await page.setViewport({width: 1400, height: 900, deviceScaleFactor: scale});
  await page.goto(url + query);
  await page.waitForFunction(() => self.kweb_debug && kweb_debug.running(), {timeout: WAIT_MS});
  const con = await windowOf(page, '#0 ');
  await waitFor(async () => (await textOf(page, 0)).includes('>_'));
  await page.mouse.click(con.canvas[0] + 300, con.canvas[1] + 300);
  return page;
}

// Closes the page, which must have logged no error.
export async function closed(page) {
  const errors = page.kwebErrors;
  await page.close();
  assert.deepEqual(errors, [], 'the page logged errors');
}

// ---- reading the page ----

export async function windows(page) {
  return page.evaluate(() => kweb_debug.windows());
}

// The shown window whose title begins with prefix, once it has painted.
export async function windowOf(page, prefix, ms = WAIT_MS) {
  return waitFor(async () => (await windows(page)).find(
      (w) => w.title.startsWith(prefix) && w.paints > 0), ms);
}

export async function textOf(page, slot) {
  return page.evaluate((s) => kweb_debug.text(s), slot);
}

// The canvas of the window as shown: {w, h, rgb}, 3 bytes a pixel.
export async function shot(page, win) {
  const [x, y, width, height] = win.canvas;
  const png = await page.screenshot({clip: {x, y, width, height}, type: 'png'});
  return rgbOf(PNG.sync.read(Buffer.from(png)));
}

export async function typeKeys(page, text) {
  for (const ch of text) {
    if (ch === '\n') await page.keyboard.press('Enter');
    else await page.keyboard.type(ch);
  }
}

// ---- the native program ----

// Runs the headless program with `script` and the options `more` in a new
// folder, which the script's shots and the options may name as DIR;
// returns {status, out, err, dir}.
export function native(script, more = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kweb-native-'));
  fs.writeFileSync(path.join(dir, 'script.txt'), script.replaceAll('DIR', dir));
  const args = ['--headless', '--script', path.join(dir, 'script.txt'),
                ...more.map((a) => a.replaceAll('DIR', dir))];
  const r = spawnSync(NATIVE, args, {encoding: 'utf8', timeout: 300000});
  return {status: r.status, out: r.stdout, err: r.stderr, dir};
}

export function pngFile(file) {
  return rgbOf(PNG.sync.read(fs.readFileSync(file)));
}

function rgbOf(png) {
  const rgb = Buffer.alloc(png.width * png.height * 3);
  for (let i = 0, j = 0; i < png.data.length; i += 4, j += 3) {
    rgb[j] = png.data[i];
    rgb[j + 1] = png.data[i + 1];
    rgb[j + 2] = png.data[i + 2];
  }
  return {w: png.width, h: png.height, rgb};
}

// Null when the pictures are equal, else where they first differ.
export function pictureDiff(a, b) {
  if (a.w !== b.w || a.h !== b.h) return `size ${a.w}x${a.h} against ${b.w}x${b.h}`;
  const i = a.rgb.compare(b.rgb) === 0 ? -1 : a.rgb.findIndex((v, k) => v !== b.rgb[k]);
  if (i < 0) return null;
  const p = Math.floor(i / 3), hex = (f) => f.rgb.subarray(p * 3, p * 3 + 3).toString('hex');
  return `first difference at (${p % a.w}, ${Math.floor(p / a.w)}): ${hex(a)} against ${hex(b)}`;
}

// The native `text` output's frames: 20 lines each for the console.
export function frames(out, rows = 20) {
  const lines = out.split('\n');
  const f = [];
  for (let i = 0; i + rows <= lines.length; i += rows) f.push(lines.slice(i, i + rows).join('\n') + '\n');
  return f;
}
