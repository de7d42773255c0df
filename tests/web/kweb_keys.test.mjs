// Keys, close boxes, the end and the trace: the page's keyboard gives the
// desktop's key words, the browser keeps none of the keys a window has, the
// invader is played, a window's close box ends its process (the console's
// does nothing), `exit` ends the system, and the trace is saved by its
// button.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {describe, test} from 'node:test';

import {BROWSERS, allowDownloads, boot, closed, native, pictureDiff, pngFile, served, shot, sleep,
        textOf, typeKeys, waitFor, windowOf, windows} from './kweb_fixture.mjs';

for (const kind of BROWSERS) describe(kind, () => {
  const s = served(kind);

  // The key words a trace file recorded, in order: its key instants, not the
  // ends of the arrows that start at them.
  function keyWords(trace) {
    return JSON.parse(trace)
      .traceEvents.filter((e) => e.name === 'key' && e.ph === 'i')
      .map((e) => e.args.word);
  }

  // Saves the trace with the page's button into the browser's download
// folder; its text.
async function saveTrace(page) {
  const file = path.join(page.browser().kweb.downloads, 'kolvar6r-trace.json');
  fs.rmSync(file, {force: true});
  await allowDownloads(page);
  await page.click('#save-trace');
  // Whole once it parses (a browser may write it in pieces).
  const text = await waitFor(() => {
    try {
      const t = fs.readFileSync(file, 'utf8');
      JSON.parse(t);
      return t;
    } catch {
      return null;
    }
  });
  assert.ok(text, 'the trace is saved');
  return text;
}

// Each chord as the script's key SPEC and as keys pressed on the page: the
  // modifiers held in order, then the key.
  const chords = [
    ['shift+a', ['ShiftLeft'], 'KeyA'],
    ['rshift+a', ['ShiftRight'], 'KeyA'],
    ['ctrl+a', ['ControlLeft'], 'KeyA'],
    ['rctrl+a', ['ControlRight'], 'KeyA'],
    ['alt+a', ['AltLeft'], 'KeyA'],
    ['ralt+a', ['AltRight'], 'KeyA'],
    ['ctrl+rshift+left', ['ControlLeft', 'ShiftRight'], 'ArrowLeft'],
    ['ralt+shift+1', ['AltRight', 'ShiftLeft'], 'Digit1'],
    ['rctrl+f5', ['ControlRight'], 'F5'],
    ['rshift+tab', ['ShiftRight'], 'Tab'],
    ['ctrl+space', ['ControlLeft'], ' '],
    ['rctrl+space', ['ControlRight'], ' '],
    ['ctrl+shift+space', ['ControlLeft', 'ShiftLeft'], ' '],
    ['rctrl+rshift+space', ['ControlRight', 'ShiftRight'], ' '],
    ['alt+space', ['AltLeft'], ' '],
    ['b', [], 'KeyB'],
    ['enter', [], 'Enter'],
  ];

  async function pressChord(page, mods, key) {
    for (const m of mods) await page.keyboard.down(m);
    await page.keyboard.press(key);
    for (const m of [...mods].reverse()) await page.keyboard.up(m);
  }

  test('chords with either side of Shift, Ctrl and Alt give the desktop\'s key words and screen',
       async () => {
    const script = 'expect #0 ">_"\n' + chords.map(([spec]) => `key ${spec}\n`).join('') +
                   'expect #0 error!\nshot #0 DIR/k.png\n';
    const n = native(script, ['--trace', 'DIR/t.json']);
    assert.equal(n.status, 0, n.err);
    const want = keyWords(fs.readFileSync(path.join(n.dir, 't.json'), 'utf8'));
    // Not vacuous: each side of each modifier is in the words.
    for (const bit of [0x10000, 0x1000000, 0x20000, 0x2000000, 0x40000, 0x4000000])
      assert.ok(want.some((w) => w & bit), `a word with ${bit.toString(16)}`);
    // Ctrl+Space with either Ctrl: its key-down, then the space.
    for (const ctrl of [0x20000, 0x2000000])
      assert.ok(want.some((w, i) => w === (32 | ctrl) && want[i + 1] === (32 | ctrl)),
                `Ctrl ${ctrl.toString(16)} and Space: key-down then character`);
    const page = await boot(s.b, s.srv.url, '?trace');
    for (const [, mods, key] of chords) await pressChord(page, mods, key);
    assert.ok(await waitFor(async () => (await textOf(page, 0)).includes('error!')));
    const hex = (ws) => ws.map((w) => w.toString(16));
    assert.deepEqual(hex(keyWords(await saveTrace(page))), hex(want));
    const con = await windowOf(page, '#0 ');
    assert.equal(pictureDiff(await shot(page, con), pngFile(path.join(n.dir, 'k.png'))), null);
    await closed(page);
  });

  test('the browser keeps none of the keys a window has', async () => {
    const page = await boot(s.b, s.srv.url);
    await page.evaluate(() => {
      self.kept = [];
      addEventListener('keydown', (e) => kept.push([e.code, e.defaultPrevented]));
    });
    for (const k of ['Backspace', 'Tab', ' ', 'ArrowDown', 'ArrowUp', 'PageDown', 'F1', 'F3', 'Slash'])
      await page.keyboard.press(k);
    const kept = await page.evaluate(() => kept);
    assert.ok(kept.length === 9 && kept.every(([, d]) => d), JSON.stringify(kept));
    assert.equal(await page.evaluate(() => scrollY), 0);
    await closed(page);
  });

  // A monitor's figure "NAME = DDDD" as a number; -1 when it does not show.
  function figure(text, name) {
    const m = text.match(new RegExp(name + ' = (\\d+)'));
    return m ? Number(m[1]) : -1;
  }

  test('the invader is played: Left, Right and Space move the fighter and fire', async () => {
    const page = await boot(s.b, s.srv.url);
    await typeKeys(page, 'run 5\nrun 6 1\n');
    const inv = await windowOf(page, '#1 invader');
    const mon = (await windowOf(page, '#2 monitor')).slot;
    assert.ok(await waitFor(async () => figure(await textOf(page, mon), 'fx') === 18));
    await page.mouse.click(inv.canvas[0] + 10, inv.canvas[1] + 10);
    // Keys pressed before a stage's first step are forgotten: press until it counts.
    const press = async (key, done) => {
      for (let i = 0; i < 40; i++) {
        await page.keyboard.press(key);
        if (await waitFor(async () => done(await textOf(page, mon)), 200)) return true;
      }
      return false;
    };
    let fx = -1;
    assert.ok(await press('ArrowLeft', (t) => (fx = figure(t, 'fx')) >= 0 && fx < 18), await textOf(page, mon));
    const left = fx;
    assert.ok(await press('ArrowRight', (t) => figure(t, 'fx') > left), await textOf(page, mon));
    assert.ok(await press(' ', (t) => figure(t, 'ly') > 0), await textOf(page, mon));
    await closed(page);
  });

  test('a window\'s close box ends its process; the console\'s does nothing', async () => {
    const page = await boot(s.b, s.srv.url);
    await typeKeys(page, 'run 4\n');
    assert.ok(await windowOf(page, '#1 count2'));
    await page.click('.kw[data-slot="1"] .close');
    assert.ok(await waitFor(async () => /#1 process terminated\. run=\d{6}\/\d{6}/.test(await textOf(page, 0))),
              await textOf(page, 0));
    assert.ok(await waitFor(async () => (await windows(page)).length === 1), 'the window goes');
    const before = await textOf(page, 0);
    await page.click('.kw[data-slot="0"] .close');
    await sleep(500);
    assert.equal((await windows(page)).length, 1);
    assert.equal(await textOf(page, 0), before);
    await typeKeys(page, 'app\n');
    assert.ok(await waitFor(async () => (await textOf(page, 0)).includes('#6 monitor')));
    await closed(page);
  });

  test('exit ends the system and the page says so', async () => {
    const page = await boot(s.b, s.srv.url);
    await typeKeys(page, 'run 3\nexit\n');
    assert.ok(await waitFor(() => page.evaluate(() => kweb_debug.ended() !== null)));
    assert.equal(await page.evaluate(() => kweb_debug.ended()), 0);
    assert.match(await page.$eval('#status', (e) => e.textContent), /has ended \(exit status 0\)/);
    assert.equal((await windows(page)).length, 0);
    await closed(page);
  });

  // The page loses the focus to another page and gets it back while a
  // modifier is held: a key then carries the modifier's side as when the
  // page had the focus all along, whether the modifier went down before the
  // focus went or while it was away.
  test('a modifier held while the page has no focus keeps its side', async () => {
    const specs = ['rshift+a', 'rctrl+rshift+left', 'ralt+b'];
    const n = native('expect #0 ">_"\n' + specs.map((k) => `key ${k}\n`).join(''),
                     ['--trace', 'DIR/t.json']);
    assert.equal(n.status, 0, n.err);
    const want = keyWords(fs.readFileSync(path.join(n.dir, 't.json'), 'utf8'));
    const page = await boot(s.b, s.srv.url, '?trace');
    const other = await s.b.newPage();
    // Headless Chromium keeps every page focused: there the page is told
    // that its window lost the focus as a desktop tells it.
    const real = s.b.kweb.kind !== 'chromium';
    const away = async () => {
      if (!real) return page.evaluate(() => dispatchEvent(new FocusEvent('blur')));
      await other.bringToFront();
      assert.ok(await waitFor(() => page.evaluate(() => !document.hasFocus())), 'the page lost the focus');
    };
    const back = async () => {
      if (!real) return page.evaluate(() => dispatchEvent(new FocusEvent('focus')));
      await page.bringToFront();
      assert.ok(await waitFor(() => page.evaluate(() => document.hasFocus())), 'the page has the focus');
    };
    // Down before the focus goes.
    await page.keyboard.down('ShiftRight');
    await away();
    await back();
    await page.keyboard.press('KeyA');
    await page.keyboard.up('ShiftRight');
    // Right Ctrl down before, right Shift while away.
    await page.keyboard.down('ControlRight');
    await away();
    await page.keyboard.down('ShiftRight');
    await back();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.up('ShiftRight');
    await page.keyboard.up('ControlRight');
    await away();
    await back();
    await page.keyboard.down('AltRight');
    await away();
    await back();
    await page.keyboard.press('KeyB');
    await page.keyboard.up('AltRight');
    await other.close();
    const hex = (ws) => ws.map((w) => w.toString(16));
    assert.deepEqual(hex(keyWords(await saveTrace(page))), hex(want));
    await closed(page);
  });
});
