// The scheduler view in the page: F12 opens it as one more window of the
// page and closes it again; clicked, it has the keys, and its keys pause,
// step, slow and run time as on the desktop; the page's status bar says
// what the view's status line says.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {BROWSERS, boot, closed, served, sleep, textOf, typeKeys, waitFor, windowOf, windows} from './kweb_fixture.mjs';

const VIEW = 'Kolvar-6R scheduler';

// The view's status line (its first row of text) and the system time it shows.
async function viewLine(page, slot) {
  return (await textOf(page, slot)).split('\n')[0];
}
const timeOf = (line) => {
  const m = line.match(/t=(\d+)\.(\d{3}) s/);
  return m ? Number(m[1]) * 1000 + Number(m[2]) : -1;
};
const status = (page) => page.$eval('#status', (e) => e.textContent);

for (const kind of BROWSERS) describe(kind, () => {
  const s = served(kind);

  test('F12 opens the view, its keys pause, step, slow and run time, F12 closes it', async () => {
    const page = await boot(s.b, s.srv.url);
    await typeKeys(page, 'run 3\n');
    const cube = await windowOf(page, '#1 cube');
    assert.ok(cube, 'the cube runs');
    assert.match(await status(page), /^running/);

    await page.keyboard.press('F12');
    const view = await windowOf(page, VIEW);
    assert.ok(view, 'the view opens');
    assert.deepEqual([view.w, view.h], [800, 480]);
    assert.ok(await waitFor(async () => (await textOf(page, view.slot)).includes('#1 cube')),
              'the cube has its lane');
    assert.equal(await page.evaluate(() => kweb_debug.keys()), 0, 'the console keeps the keys');

    // Clicked, the view has the keys: Space pauses.
    await page.mouse.click(view.canvas[0] + 400, view.canvas[1] + 300);
    assert.equal(await page.evaluate(() => kweb_debug.keys()), view.slot);
    await page.keyboard.press(' ');
    assert.ok(await waitFor(async () => (await viewLine(page, view.slot)).includes('PAUSED')),
              await viewLine(page, view.slot));
    const paused = await viewLine(page, view.slot);
    assert.ok(await waitFor(async () => (await status(page)).startsWith('PAUSED')), await status(page));
    assert.ok(paused.includes(` s  ${await status(page)}  `), 'the page says what the view says');
    // Time stands: the cube draws nothing and the view's clock stays.
    const paints = async () => (await windows(page)).find((w) => w.slot === cube.slot).paints;
    const p0 = await paints(), t0 = timeOf(await viewLine(page, view.slot));
    await sleep(500);
    assert.equal(await paints(), p0, 'the cube stands still');
    assert.equal(timeOf(await viewLine(page, view.slot)), t0, 'the system time stands');

    // Steps: time moves on a slice or an idle sleep at a time (a slice may
    // be shorter than the clock's millisecond), then stands again.
    let t1 = t0;
    for (let i = 0; i < 20 && t1 === t0; i++) {
      await page.keyboard.press('.');
      await sleep(150);
      t1 = timeOf(await viewLine(page, view.slot));
    }
    assert.ok(t1 > t0, `the steps moved time on (${t0} then ${t1} ms)`);
    await sleep(500);
    assert.equal(timeOf(await viewLine(page, view.slot)), t1, 'paused again after the steps');
    assert.match(await status(page), /^PAUSED/);

    // Space runs again; - slows: the status says so; + is full speed again.
    await page.keyboard.press(' ');
    assert.ok(await waitFor(async () => /^running/.test(await status(page))), await status(page));
    await page.keyboard.press('-');
    assert.ok(await waitFor(async () => (await status(page)).includes('slowed 1/2')), await status(page));
    assert.ok(await waitFor(async () => (await viewLine(page, view.slot)).includes('slowed 1/2')));
    await page.keyboard.press('+');
    assert.ok(await waitFor(async () => !(await status(page)).includes('slowed')), await status(page));

    // F12 closes the view; the system runs on.
    await page.keyboard.press('F12');
    assert.ok(await waitFor(async () => !(await windows(page)).some((w) => w.title === VIEW)),
              'the view closes');
    assert.match(await status(page), /^running/);
    const p1 = await paints();
    assert.ok(await waitFor(async () => (await paints()) > p1), 'the cube turns');
    // And opens again from the console.
    await page.mouse.click(10 + (await windowOf(page, '#0 ')).canvas[0], (await windowOf(page, '#0 ')).canvas[1] + 10);
    await page.keyboard.press('F12');
    assert.ok(await windowOf(page, VIEW), 'the view opens again');
    await closed(page);
  });

  test('the view\'s close box closes it and the system runs on', async () => {
    const page = await boot(s.b, s.srv.url);
    await page.keyboard.press('F12');
    const view = await windowOf(page, VIEW);
    assert.ok(view);
    await page.click(`.kw[data-slot="${view.slot}"] .close`);
    assert.ok(await waitFor(async () => !(await windows(page)).some((w) => w.title === VIEW)));
    await typeKeys(page, 'app\n');
    assert.ok(await waitFor(async () => (await textOf(page, 0)).includes('#6 monitor')));
    await closed(page);
  });

  // Only plain F12 is the page's: with Ctrl it is a key like any other,
  // which the console types as its character.
  test('Ctrl+F12 opens no view and reaches the console', async () => {
    const page = await boot(s.b, s.srv.url);
    for (const ctrl of ['ControlLeft', 'ControlRight']) {
      await page.keyboard.down(ctrl);
      await page.keyboard.press('F12');
      await page.keyboard.up(ctrl);
    }
    assert.ok(await waitFor(async () => (await textOf(page, 0)).includes('>{{_')), await textOf(page, 0));
    await sleep(500);
    assert.ok(!(await windows(page)).some((w) => w.title === VIEW), 'no view');
    await closed(page);
  });
});
