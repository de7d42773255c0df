// The web page's benchmarks, in Debian's headless Chromium: the cube's
// frame rate over 10 s (20 within 1 %), the dispatcher's cost per step
// against the same loop without it (kweb_bench.cc, at most 1.3), the
// whole Mandelbrot picture's processor time in the page against the native
// program's (at most 3), and the processor time of the whole browser while
// the page idles with the console (under 2 % of a core). Prints one line
// per figure; a figure that cannot be measured (no browser, a page that
// does not come up) is MISSED with its reason. The status is 1 when a
// figure misses its limit.
//
// usage: node bench/web/kweb_bench.mjs BENCH_SITE
// (BENCH_SITE: the folder of kweb_bench's page; the web page is build/web)
import fs from 'node:fs';

import {boot, browser, native, serve, sleep, textOf, typeKeys, waitFor, windowOf,
        windows} from '../../tests/web/kweb_fixture.mjs';

const CUBE_S = 10, IDLE_S = 10;
let failed = false;

function report(label, value, unit, limit, ok) {
  const verdict = ok === undefined ? '' : ok ? '  ok' : '  MISSED';
  if (ok === false) failed = true;
  console.log(`${label}: ${value}${unit}${limit ? ` (limit ${limit})` : ''}${verdict}`);
}

async function cubeRate(b, url) {
  const page = await boot(b, url);
  await typeKeys(page, 'run 3\n');
  const w = await windowOf(page, '#1 cube');
  await sleep(1000);
  const paints = async () => (await windows(page)).find((x) => x.slot === w.slot).paints;
  const p0 = await paints(), t0 = Date.now();
  await sleep(CUBE_S * 1000);
  const p1 = await paints(), t1 = Date.now();
  await page.close();
  return (p1 - p0) / ((t1 - t0) / 1000);
}

async function dispatcherRatio(b) {
  const srv = await serve(process.argv[2]);
  const page = await b.newPage();
  await page.goto(srv.url);
  await page.waitForFunction(() => kweb_bench_lines.includes('kweb_bench done'), {timeout: 120000});
  const lines = await page.evaluate(() => kweb_bench_lines);
  await page.close();
  srv.stop();
  const fig = (name) => Number(lines.find((l) => l.includes(name)).split(' ').pop());
  return [fig('step_plain_ns'), fig('step_dispatched_ns')];
}

// mandel's processor time (ms) as ps reports it once the picture is done.
const mandelMs = (text) => Number(text.match(/#1 mandel +run:(\d{6})/)[1]);

async function mandelRatio(b, url) {
  const n = native('type "run 2\\nrun 6 1\\n"\nexpect #2 "y = 0384" 300000\ntype "ps\\n"\n' +
                   'expect #0 "#2 monitor"\ntext #0\n');
  const page = await boot(b, url);
  await typeKeys(page, 'run 2\nrun 6 1\n');
  const mon = (await windowOf(page, '#2 monitor')).slot; // window slots go by opening order
  await waitFor(async () => (await textOf(page, mon)).includes('y = 0384'), 600000);
  await typeKeys(page, 'ps\n');
  await waitFor(async () => (await textOf(page, 0)).includes('#2 monitor'));
  const web = mandelMs(await textOf(page, 0));
  await page.close();
  return [web, mandelMs(n.out)];
}

// Processor ticks of the browser and every process below it.
function treeTicks(root) {
  const kids = new Map();
  const stat = new Map();
  for (const d of fs.readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const f = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const rest = f.slice(f.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(rest[1]);
      stat.set(Number(d), Number(rest[11]) + Number(rest[12]));
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch {
      // the process ended meanwhile
    }
  }
  let sum = 0;
  const walk = (pid) => {
    sum += stat.get(pid) || 0;
    for (const k of kids.get(pid) || []) walk(k);
  };
  walk(root);
  return sum;
}

// Per cent of a core the browser takes over IDLE_S while `page` sits.
async function browserCpu(b, page) {
  await sleep(3000); // past the boot
  const pid = b.process().pid, t0 = Date.now(), c0 = treeTicks(pid);
  await sleep(IDLE_S * 1000);
  const c1 = treeTicks(pid), t1 = Date.now();
  await page.close();
  return ((c1 - c0) / 100) / ((t1 - t0) / 1000) * 100; // ticks are 1/100 s
}

// In a browser of its own, measured first: the idle page, then a blank
// page for the browser's own share.
async function idleCpu(url) {
  const b = await browser();
  try {
    const idle = await browserCpu(b, await boot(b, url));
    const blank = await b.newPage();
    await blank.goto('about:blank');
    return [idle, await browserCpu(b, blank)];
  } finally {
    await b.close();
  }
}

// Runs measure() and reports its figure, or MISSED with the reason it threw.
async function figure(label, limit, measure) {
  try {
    await measure();
  } catch (e) {
    failed = true;
    console.log(`${label}: none (limit ${limit})  MISSED: ${String(e.message || e).split('\n')[0]}`);
  }
}

const IDLE = 'the browser\'s processor time, the page idle with the console';
const CUBE = 'cube frames a second in the page, over 10 s';
const DISP = 'dispatcher per step / plain loop (step + kclock_us) in the page';
const MANDEL = 'the whole Mandelbrot picture, page / native program';
const srv = await serve();
await figure(IDLE, '2 %', async () => {
  const [idle, blank] = await idleCpu(srv.url);
  report(IDLE, idle.toFixed(2), ` % of a core (a blank page: ${blank.toFixed(2)} %)`, '2 %',
         idle < 2);
});
let b = null;
try {
  b = await browser();
} catch (e) {
  b = e;
}
const withBrowser = async (measure) => {
  if (b instanceof Error) throw b;
  await measure();
};
await figure(CUBE, '20 within 1 %', () => withBrowser(async () => {
  const fps = await cubeRate(b, srv.url);
  report(CUBE, fps.toFixed(2), '', '20 within 1 %', Math.abs(fps - 20) <= 0.2);
}));
await figure(DISP, '1.3', () => withBrowser(async () => {
  const [plain, disp] = await dispatcherRatio(b);
  report(DISP, (disp / plain).toFixed(3), ` (${disp.toFixed(1)} / ${plain.toFixed(1)} ns)`, '1.3',
         disp / plain <= 1.3);
}));
await figure(MANDEL, '3', () => withBrowser(async () => {
  const [web, nat] = await mandelRatio(b, srv.url);
  report(MANDEL, (web / nat).toFixed(2), ` (${web} / ${nat} ms of processor time)`, '3',
         web / nat <= 3);
}));
if (!(b instanceof Error)) await b.close();
srv.stop();
process.exit(failed ? 1 : 0);
