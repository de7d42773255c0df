// The page boots the system, answers typed commands as the desktop does and
// shows every application's window with the desktop's pixels.
import assert from 'node:assert/strict';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {BROWSERS, SITE, boot, browser, closed, frames, native, newPage, pictureDiff, pngFile, serve,
        served, shot, sleep, textOf, typeKeys, waitFor, windowOf, windows} from './kweb_fixture.mjs';

for (const kind of BROWSERS) describe(kind, () => {
  const s = served(kind);
  let plain; // the same folder served by a plain static host
  before(async () => {
    plain = await serve(SITE, {plain: true});
  });
  after(() => plain.stop());

  // Waits until the page's picture of the window equals ref; null, or the
  // last difference.
  async function sameAs(page, prefix, ref, ms) {
    let diff = 'no window';
    await waitFor(async () => {
      const w = await windowOf(page, prefix, 0);
      diff = w ? pictureDiff(await shot(page, w), ref) : 'no window';
      return diff === null;
    }, ms);
    return diff;
  }

  test('the console boots to its banner and prompt, pixel for pixel the headless frame', async () => {
    const n = native('expect #0 ">_"\nshot #0 DIR/boot.png\ntext #0\n');
    assert.equal(n.status, 0, n.err);
    const page = await boot(s.b, s.srv.url);
    const con = await windowOf(page, '#0 ');
    assert.equal(con.title, '#0 console (Kolvar-6R)');
    assert.deepEqual([con.w, con.h, con.canvas[2], con.canvas[3]], [320, 320, 320, 320]);
    assert.equal(await textOf(page, 0), n.out);
    assert.equal(await sameAs(page, '#0 ', pngFile(path.join(n.dir, 'boot.png'))), null);
    await closed(page);
  });

  // Each line with the text that says it has been answered, and whether its
  // screen holds timing figures, which are masked on both sides.
  const session = [
    {line: 'help', done: 'exit     - exit Kolvar-6R.'},
    {line: 'cls', done: '>_'},
    {line: 'app', done: '#6 monitor'},
    {line: 'run 4', done: '>run 4'},
    {line: 'ps', done: '#1 counter2 ', timed: true},
    {line: 'kill 9', done: 'invalid #ps.', timed: true},
    {line: 'run x', done: 'invalid #app.', timed: true},
    {line: 'error!', done: 'error!', timed: true},
    {line: 'kill 1', done: '#1 process terminated.', timed: true},
    {line: 'cls', done: '>_'},
    {line: 'col 7 1', done: '>col 7 1'},
  ];

  const mask = (t) => t.replace(/run[:=]\d{6}\/\d{6}/g, 'run:######/######');

  test('typed commands answer as on the desktop, byte for byte', async () => {
    let script = 'expect #0 ">_"\n';
    for (const [i, s] of session.entries())
      script += `type "${s.line}\\n"\nexpect #0 "${s.done.replaceAll('\n', '\\n')}"\nwait 200\n` +
                `text #0\nshot #0 DIR/s${i}.png\n`;
    const n = native(script);
    assert.equal(n.status, 0, n.err);
    const ref = frames(n.out);
    assert.equal(ref.length, session.length);
    const page = await boot(s.b, s.srv.url);
    for (const [i, s] of session.entries()) {
      await typeKeys(page, s.line + '\n');
      const want = s.timed ? mask(ref[i]) : ref[i];
      const got = await waitFor(async () => {
        const t = await textOf(page, 0);
        return (s.timed ? mask(t) : t) === want ? t : null;
      });
      assert.equal(got && (s.timed ? mask(got) : got), want, `after "${s.line}"`);
      if (!s.timed)
        assert.equal(await sameAs(page, '#0 ', pngFile(path.join(n.dir, `s${i}.png`))), null,
                     `the screen after "${s.line}"`);
    }
    await closed(page);
  });

  test('every application opens its window with its title and size', async () => {
    const apps = [[2, 'mandel'], [3, 'cube'], [4, 'count2'], [5, 'invader'], [6, 'monitor']];
    let script = 'expect #0 ">_"\n';
    for (const [i, [app, name]] of apps.entries())
      script += `type "run ${app}${app === 6 ? ' 0' : ''}\\n"\nshot "#${i + 1} ${name}" DIR/${name}.png\n`;
    const n = native(script);
    assert.equal(n.status, 0, n.err);
    const page = await boot(s.b, s.srv.url);
    for (const [i, [app, name]] of apps.entries()) {
      await typeKeys(page, `run ${app}${app === 6 ? ' 0' : ''}\n`);
      const w = await windowOf(page, `#${i + 1} `);
      assert.ok(w, `the window of ${name}`);
      const ref = pngFile(path.join(n.dir, `${name}.png`));
      assert.equal(w.title, `#${i + 1} ${name}`);
      assert.deepEqual([w.w, w.h, w.canvas[2], w.canvas[3]], [ref.w, ref.h, ref.w, ref.h], name);
    }
    // Placed beside each other: none covers the console.
    const all = await windows(page);
    const con = all.find((w) => w.slot === 0).box;
    for (const w of all.filter((x) => x.slot !== 0))
      assert.ok(w.box[0] >= con[0] + con[2] || w.box[1] >= con[1] + con[3], `${w.title} beside the console`);
    await closed(page);
  });

  test('mandel draws the desktop picture to the bit, served by a plain static host', {timeout: 600000}, async () => {
    const n = native('type "run 2\\nrun 6 1\\n"\nexpect #2 "y = 0384" 300000\n' +
                     'shot "#1 mandel" DIR/mandel.png\n');
    assert.equal(n.status, 0, n.err);
    const page = await boot(s.b, plain.url); // a static host that sends no isolation headers
    await typeKeys(page, 'run 2\nrun 6 1\n');
    const mon = (await windowOf(page, '#2 monitor')).slot; // window slots go by opening order
    assert.ok(await waitFor(async () => (await textOf(page, mon)).includes('y = 0384'), 300000),
              await textOf(page, mon));
    assert.equal(await sameAs(page, '#1 mandel', pngFile(path.join(n.dir, 'mandel.png'))), null);
    await closed(page);
  });

  // The desktop's frames of the cube's first seconds, shot as often as the
  // script can; every frame the page shows in its first second is one of them.
  test('a cube frame is one the desktop draws', async () => {
    let script = 'type "run 3\\n"\n';
    for (let i = 0; i < 400; i++) script += `shot #1 DIR/c${i}.png\nwait 5\n`;
    const n = native(script);
    assert.equal(n.status, 0, n.err);
    const desk = new Set();
    for (let i = 0; i < 400; i++) desk.add(pngFile(path.join(n.dir, `c${i}.png`)).rgb.toString('base64'));
    assert.ok(desk.size > 20, `${desk.size} frames shot`);
    const page = await boot(s.b, s.srv.url);
    await typeKeys(page, 'run 3\n');
    const w = await windowOf(page, '#1 cube');
    const seen = new Set();
    for (let i = 0; i < 5; i++, await new Promise((r) => setTimeout(r, 150))) {
      const f = (await shot(page, w)).rgb.toString('base64');
      assert.ok(desk.has(f), `frame ${i} of the page is none of the desktop's ${desk.size}`);
      seen.add(f);
    }
    assert.ok(seen.size > 1, 'the cube turns');
    await closed(page);
  });

  // At a devicePixelRatio of 2 every pixel of the console is a sharp 2 x 2
  // block of device pixels: the headless frame doubled, nearest neighbour;
  // at 1.5 the zoom is the nearest whole number, 2. (The emulated ratio is
  // set before the page loads: emulation tells a running page of no change.)
  test('the zoom follows devicePixelRatio in whole device pixels, crisp', async () => {
    const n = native('expect #0 ">_"\nshot #0 DIR/boot.png\n');
    assert.equal(n.status, 0, n.err);
    const ref = pngFile(path.join(n.dir, 'boot.png'));
    const twice = {w: ref.w * 2, h: ref.h * 2, rgb: Buffer.alloc(ref.rgb.length * 4)};
    for (let y = 0; y < twice.h; y++)
      for (let x = 0; x < twice.w; x++)
        ref.rgb.copy(twice.rgb, (y * twice.w + x) * 3, ((y >> 1) * ref.w + (x >> 1)) * 3,
                     ((y >> 1) * ref.w + (x >> 1)) * 3 + 3);
    let page = await boot(s.b, s.srv.url, '', 2);
    let diff = 'not shown';
    await waitFor(async () => {
      diff = pictureDiff(await shot(page, await windowOf(page, '#0 ')), twice);
      return diff === null;
    });
    assert.equal(diff, null);
    assert.equal((await windowOf(page, '#0 ')).canvas[2], 320);
    await closed(page);
    page = await boot(s.b, s.srv.url, '', 1.5);
    const con = await windowOf(page, '#0 ');
    assert.ok(Math.abs(con.canvas[2] - 640 / 1.5) < 0.1, JSON.stringify(con));
    await closed(page);
  });

  // The status lines the page shows, kept across its reload in the session.
  const statusLog = () => {
    const keep = () => {
      const log = JSON.parse(sessionStorage.getItem('kweb-test-status') || '[]');
      log.push(document.getElementById('status').textContent);
      sessionStorage.setItem('kweb-test-status', JSON.stringify(log));
    };
    addEventListener('DOMContentLoaded', () => {
      keep();
      new MutationObserver(keep).observe(document.getElementById('status'),
                                         {childList: true, characterData: true, subtree: true});
    });
  };

  test('on a static host without the isolation headers the page says so in a line, reloads once ' +
       'under its own service worker and boots isolated', async () => {
    const fresh = await serve(SITE, {plain: true}); // an origin with no service worker yet
    const page = await newPage(s.b);
    await page.evaluateOnNewDocument(statusLog);
    await page.goto(fresh.url);
    await page.waitForFunction(() => self.kweb_debug && kweb_debug.running(), {timeout: 20000});
    assert.deepEqual(await page.evaluate(() => [crossOriginIsolated, !!navigator.serviceWorker.controller]),
                     [true, true]);
    const log = await page.evaluate(() => JSON.parse(sessionStorage.getItem('kweb-test-status')));
    const line = 'the server sends no isolation headers: adding them with the page\'s own service ' +
                 'worker and reloading once';
    const shown = (l) => l.filter((t) => t !== 'loading').map((t) => t.replace(/^running.*/, 'running'));
    assert.deepEqual(shown(log), [line, 'booting', 'running'], JSON.stringify(log));
    const con = await windowOf(page, '#0 ');
    await page.mouse.click(con.canvas[0] + 300, con.canvas[1] + 300);
    await typeKeys(page, 'app\n');
    assert.ok(await waitFor(async () => (await textOf(page, 0)).includes('#6 monitor')));
    // Opened again, it is isolated from the start.
    await page.goto(fresh.url);
    await page.waitForFunction(() => self.kweb_debug && kweb_debug.running(), {timeout: 20000});
    const again = await page.evaluate(() => JSON.parse(sessionStorage.getItem('kweb-test-status')));
    assert.deepEqual(shown(again.slice(log.length)), ['booting', 'running']);
    await closed(page);
    fresh.stop();
  });

  test('opened from a file the page says that it cannot start and why', async () => {
    const page = await newPage(s.b);
    await page.goto('file://' + path.join(SITE, 'index.html'));
    const status = await waitFor(async () => {
      const t = await page.$eval('#status', (e) => e.textContent);
      return t.startsWith('cannot start') ? t : null;
    });
    assert.equal(status, 'cannot start: the page was opened from a file; serve its folder with a ' +
                 'web server (README)');
    await sleep(300);
    assert.equal(await page.evaluate(() => kweb_debug.running()), false);
    await closed(page);
  });
});

// Firefox can be told to give pages no service workers (its private windows
// have none either); Chromium cannot.
test('in a browser without service workers, on a host without the headers, the page says why it ' +
     'cannot start', {skip: !BROWSERS.includes('firefox')}, async () => {
  const plain = await serve(SITE, {plain: true});
  const b = await browser('firefox', {prefs: {'dom.serviceWorkers.enabled': false}});
  try {
    const page = await newPage(b);
    await page.goto(plain.url);
    const status = await waitFor(async () => {
      const t = await page.$eval('#status', (e) => e.textContent);
      return t.startsWith('cannot start') ? t : null;
    });
    assert.equal(status, 'cannot start: the server sends no cross-origin isolation headers and this ' +
                 'browser gives the page no service worker to add them (a private window, or ' +
                 'service workers turned off)');
    await closed(page);
  } finally {
    await b.close();
    plain.stop();
  }
});
