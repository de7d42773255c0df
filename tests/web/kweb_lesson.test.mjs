// The lessons in the page: the bar's menu lists every lesson of
// docs/lessons/, and choosing one (each in turn) boots the system playing its script: each
// caption (`say`) shows in the scheduler view, each `hold` waits until the
// learner presses Space in the view, and the page says when the lesson has
// ended.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {describe, test} from 'node:test';

import {BROWSERS, ROOT, closed, newPage, served, sleep, textOf, waitFor, windowOf} from './kweb_fixture.mjs';

const LESSONS = path.join(ROOT, 'docs/lessons');
const names = fs.existsSync(LESSONS) ?
    fs.readdirSync(LESSONS).filter((f) => f.endsWith('.txt')).map((f) => f.slice(0, -4)).sort() : [];
const LESSON_MS = 300000; // the longest a lesson may take to play
const HELD = '(Space goes on)'; // what the view shows while a hold waits

// The script's captions and holds, in order: {say: TEXT} or {hold: true}.
function plan(name) {
  const steps = [];
  for (const line of fs.readFileSync(path.join(LESSONS, name + '.txt'), 'utf8').split('\n')) {
    const t = line.trim();
    const say = t.match(/^say\s+"((?:[^"\\]|\\.)*)"/);
    if (say) steps.push({say: JSON.parse('"' + say[1] + '"')});
    else if (/^hold\b/.test(t)) steps.push({hold: true});
  }
  return steps;
}

// The view's text as one line, so that a caption wrapped over rows is found.
async function viewText(page, slot) {
  return (await textOf(page, slot)).replace(/\s+/g, ' ');
}

for (const kind of BROWSERS) describe(kind, {skip: names.length === 0 && 'no lessons'}, () => {
  const s = served(kind);

  test('the menu lists every lesson', async () => {
    const page = await newPage(s.b);
    await page.goto(s.srv.url);
    await page.waitForFunction(() => self.kweb_debug && kweb_debug.running(), {timeout: 20000});
    const menu = await waitFor(() => page.$eval('#lesson', (e) => e.hidden ? null :
                                                [...e.options].map((o) => o.value).filter((v) => v)));
    assert.deepEqual(menu && [...menu].sort(), names);
    await closed(page);
  });

  for (const name of names) test(`${name} plays in the page: its captions in the view, its holds until Space`,
                                 {timeout: LESSON_MS * 2}, async () => {
    const steps = plan(name);
    const page = await newPage(s.b);
    await page.setViewport({width: 1400, height: 900, deviceScaleFactor: 1});
    await page.goto(s.srv.url);
    await page.waitForFunction(() => self.kweb_debug && kweb_debug.running(), {timeout: 20000});
    await page.select('#lesson', name);
    await page.waitForFunction(() => self.kweb_debug && kweb_debug.running(), {timeout: 20000});
    const view = await windowOf(page, 'Kolvar-6R scheduler', LESSON_MS);
    assert.ok(view, 'the lesson opens the view');
    await page.mouse.click(view.canvas[0] + 400, view.canvas[1] + 300);
    let last = '';
    for (const [i, st] of steps.entries()) {
      if (st.say) {
        last = st.say.replace(/\s+/g, ' ');
        assert.ok(await waitFor(async () => (await viewText(page, view.slot)).includes(last), LESSON_MS),
                  `caption ${i}: "${last}"`);
      } else {
        // Held: the view says so under the caption, and stays so until Space.
        assert.ok(await waitFor(async () => (await viewText(page, view.slot)).includes(HELD), LESSON_MS),
                  `held at step ${i}`);
        await sleep(500);
        assert.ok((await viewText(page, view.slot)).includes(HELD), `still held at step ${i}`);
        await page.keyboard.press(' ');
        // Gone on: the hold's line is gone, or the script has already come
        // to its next caption (and perhaps its next hold) between two looks.
        assert.ok(await waitFor(async () => {
          const t = await viewText(page, view.slot);
          return !t.includes(HELD) || !t.includes(last);
        }), `Space goes on at step ${i}`);
      }
    }
    assert.ok(await waitFor(async () => page.evaluate(() => kweb_debug.ended() !== null), LESSON_MS),
              'the lesson ends');
    assert.equal(await page.$eval('#status', (e) => e.textContent),
                 'the lesson has ended; reload the page to play it again, or choose another');
    await closed(page);
  });
});
