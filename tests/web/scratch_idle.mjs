import fs from 'node:fs';
import {boot, browser, serve, sleep, newPage} from './kweb_fixture.mjs';
const kind = process.argv[2] || 'chromium', S = Number(process.argv[3] || 10);
function tasks(root) {
  const kids = new Map(), out = [];
  for (const d of fs.readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try { const f = fs.readFileSync(`/proc/${d}/stat`, 'utf8'); const ppid = Number(f.slice(f.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []); kids.get(ppid).push(Number(d)); } catch {}
  }
  const walk = (pid) => { try { for (const t of fs.readdirSync(`/proc/${pid}/task`)) { const f = fs.readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8');
      const name = f.slice(f.indexOf('(') + 1, f.lastIndexOf(')')); const r = f.slice(f.lastIndexOf(')') + 2).split(' ');
      out.push([`${pid}/${t} ${name}`, Number(r[11]) + Number(r[12])]); } } catch {} for (const k of kids.get(pid) || []) walk(k); };
  walk(root); return new Map(out);
}
async function measure(b, label) {
  await sleep(3000);
  const pid = b.process().pid, a = tasks(pid), t0 = Date.now();
  await sleep(S * 1000);
  const z = tasks(pid), dt = (Date.now() - t0) / 1000;
  let sum = 0; const per = [];
  for (const [k, v] of z) { const d = v - (a.get(k) || 0); sum += d; if (d > 0) per.push([k, d]); }
  per.sort((x, y) => y[1] - x[1]);
  console.log(label, (sum / dt).toFixed(2), '% of a core;', per.slice(0, 8).map(([k, d]) => `${k}:${(d / dt).toFixed(2)}`).join(' | '));
}
const srv = await serve();
let b = await browser(kind);
const page = await boot(b, srv.url);
await measure(b, 'console idle');
await page.close(); await b.close();
b = await browser(kind);
const p2 = await newPage(b);
await p2.goto(srv.url + 'kweb.css');
await p2.evaluate(() => { self.t = setInterval(() => {}, 20); });
await measure(b, 'bare 20 ms timer');
await b.close(); srv.stop();
