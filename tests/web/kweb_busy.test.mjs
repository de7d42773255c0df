// The page stays responsive while counter0, counter1 and mandel keep every
// process busy: a typed key's echo shows within KWEB_ECHO_MS and the
// windows go on repainting. The bound is a time and this test is timed by
// nature; it is generous (a frame of the page is 17 ms, an echo here takes
// a few tens), so that a loaded two-core machine stays well inside it.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {BROWSERS, boot, closed, served, sleep, textOf, typeKeys, waitFor, windowOf, windows} from './kweb_fixture.mjs';

const KWEB_ECHO_MS = 500;

for (const kind of BROWSERS) describe(kind, () => {
  const s = served(kind);

  // The text of the console's prompt row: the last row that begins with '>'.
  function promptRow(text) {
    return text.split('\n').filter((r) => r.startsWith('>')).pop() || '';
  }

  test('keys echo and windows repaint while every process is busy', async (t) => {
    const page = await boot(s.b, s.srv.url);
    await typeKeys(page, 'run 0 1 2\n');
    const mandel = await windowOf(page, '#3 mandel');
    assert.ok(mandel, 'mandel runs');
    await sleep(1000);
    const worst = [];
    for (let i = 1; i <= 8; i++) {
      const t0 = Date.now();
      await page.keyboard.type('x');
      const seen = await waitFor(async () => promptRow(await textOf(page, 0)).startsWith('>' + 'x'.repeat(i)),
                                 5000);
      worst.push(Date.now() - t0);
      assert.ok(seen, `echo ${i}`);
      await sleep(100);
    }
    t.diagnostic(`echo times ${worst.join(' ')} ms`);
    assert.ok(Math.max(...worst) <= KWEB_ECHO_MS, `echo times ${worst} ms`);
    const p0 = (await windows(page)).find((w) => w.slot === mandel.slot).paints;
    await sleep(1000);
    const p1 = (await windows(page)).find((w) => w.slot === mandel.slot).paints;
    assert.ok(p1 > p0, `mandel repainted (${p0} then ${p1} paints shown)`);
    await closed(page);
  });
});
