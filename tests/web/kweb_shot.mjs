// The README's picture of the page: the system booted in headless Chromium,
// mandel, the cube, the invader and a monitor watching it opened from the
// console, shot once mandel has drawn its picture.
//
// usage: node tests/web/kweb_shot.mjs FILE.png   (after scripts/web.sh --build-only)
import {boot, browser, serve, sleep, textOf, typeKeys, waitFor, windowOf} from './kweb_fixture.mjs';

const srv = await serve();
const b = await browser();
try {
  const page = await boot(b, srv.url);
  await page.setViewport({width: 1240, height: 780, deviceScaleFactor: 1});
  await typeKeys(page, 'run 2 3 5\nrun 6 3\n');
  const inv = await windowOf(page, '#3 invader');
  const mon = (await windowOf(page, '#4 monitor')).slot;
  await waitFor(async () => (await textOf(page, mon)).includes('fx = '));
  await sleep(30000); // mandel's rows, most of them
  await page.mouse.click(inv.canvas[0] + 10, inv.canvas[1] + 10);
  for (const k of ['ArrowLeft', 'ArrowLeft', 'ArrowLeft', ' ']) {
    await page.keyboard.press(k);
    await sleep(150);
  }
  await page.screenshot({path: process.argv[2]});
} finally {
  await b.close();
  srv.stop();
}
