// The development server (scripts/web_serve.py) under clients that do not
// play by the rules: thousands of connections that never finish their
// request do not keep it from answering a plain one, nor cost it a thread
// each, and it closes them when their time is up; a malformed request gets
// a clear status, never a traceback and silence.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {serve, waitFor} from './kweb_fixture.mjs';

const HALF_OPEN = 3000;
const MAX_THREADS = 8; // the server's own threads: its loop and its file readers

let srv, dir;
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kweb-serve-'));
  fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><p>here\n');
  srv = await serve(dir);
});
after(() => {
  srv.stop();
  fs.rmSync(dir, {recursive: true, force: true});
});

const port = () => Number(new URL(srv.url).port);

// Sends raw bytes on a new connection; the whole answer once the server
// closes it (or the first `until` bytes seen).
function raw(bytes, until = null) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port(), '127.0.0.1', () => s.write(bytes));
    let got = '';
    s.on('data', (d) => {
      got += d;
      if (until && got.includes(until)) {
        s.destroy();
        resolve(got);
      }
    });
    s.on('end', () => resolve(got));
    s.on('error', reject);
  });
}

function threads(pid) {
  return Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/Threads:\s+(\d+)/)[1]);
}

test(`${HALF_OPEN} half-open connections leave the server answering a plain request, on a few threads`,
     {timeout: 120000}, async () => {
  const held = [];
  for (let i = 0; i < HALF_OPEN; i++) {
    held.push(await new Promise((resolve, reject) => {
      const s = net.connect(port(), '127.0.0.1', () => {
        s.write('GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n'); // never ends its head
        resolve(s);
      });
      s.on('error', reject);
      s.closedByServer = false;
      s.on('close', () => { s.closedByServer = true; });
    }));
  }
  const answer = await raw('GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
  assert.match(answer, /^HTTP\/1\.1 200 OK\r\n/);
  assert.match(answer, /\r\nCross-Origin-Opener-Policy: same-origin\r\n/);
  assert.match(answer, /\r\nCross-Origin-Embedder-Policy: require-corp\r\n/);
  assert.ok(answer.endsWith('<p>here\n'), answer);
  // Answered while every half-open connection was still waiting.
  assert.equal(held.filter((s) => s.closedByServer).length, 0, 'none was closed before the answer');
  const n = threads(srv.pid);
  assert.ok(n <= MAX_THREADS, `${n} threads for ${HALF_OPEN} connections`);
  // Each connection's time is limited: the server closes them all.
  assert.ok(await waitFor(() => held.every((s) => s.closedByServer), 60000),
            `${held.filter((s) => !s.closedByServer).length} still open`);
});

// Each request with the status line it gets.
const requests = [
  ['GET /%00 HTTP/1.1\r\nHost: x\r\n\r\n', 400],
  ['GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n', 400],
  ['GET /%ff HTTP/1.1\r\nHost: x\r\n\r\n', 400], // not UTF-8
  ['GET /%0d%0aX:%20y HTTP/1.1\r\nHost: x\r\n\r\n', 400],
  ['GET index.html HTTP/1.1\r\nHost: x\r\n\r\n', 400],
  ['garbage\r\n\r\n', 400],
  ['GET / HTTP/1.1 extra\r\n\r\n', 400],
  ['POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n', 405],
  ['GET /../../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n', 404],
  ['GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n', 404],
  ['GET /nothing.js HTTP/1.1\r\nHost: x\r\n\r\n', 404],
  ['GET /?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n', 200],
];

test('a malformed request gets a clear status and the connection ends', async () => {
  for (const [req, status] of requests) {
    const answer = await raw(req, status === 200 ? '<p>here' : null);
    assert.match(answer, new RegExp(`^HTTP/1\\.1 ${status} `), JSON.stringify(req));
  }
  // Still serving.
  assert.match(await raw('GET / HTTP/1.1\r\nHost: x\r\n\r\n', '<p>here'), /^HTTP\/1\.1 200 OK/);
});
