#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 with the headers the page needs.

The page runs the system's threads as Web Workers over one shared memory
(SharedArrayBuffer), which a browser grants only to a cross-origin isolated
page: every response carries Cross-Origin-Opener-Policy: same-origin and
Cross-Origin-Embedder-Policy: require-corp (and Cross-Origin-Resource-Policy:
same-origin, so that the page's own files may be embedded). Nothing is
cached, so a rebuilt page is what the next load gets.

One thread serves every connection (asyncio), so a slow or silent client
costs a socket, never a thread: a request's head must arrive within
HEAD_S, a kept-alive connection is closed after IDLE_S without a request,
and an answer that the client does not take within SEND_S is dropped. At
MAX_CONN open connections the oldest one still waiting for its request is
closed to make room. Files are read on a pool of FILE_THREADS threads.

usage: web_serve.py DIR [PORT]   (PORT 0 picks a free one; the line
"serving http://127.0.0.1:PORT/" on standard output says which)
"""
import asyncio
import concurrent.futures
import email.utils
import mimetypes
import os
import posixpath
import resource
import sys
import urllib.parse

HEAD_S = 10  # seconds for a request's line and headers to arrive
IDLE_S = 10  # seconds a kept-alive connection waits for its next request
SEND_S = 60  # seconds for the client to take an answer
HEAD_MAX = 16384  # bytes of a request's head
MAX_CONN = 8192  # open connections at most
FILE_THREADS = 4

TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript",
    ".mjs": "text/javascript",
    ".css": "text/css",
    ".wasm": "application/wasm",
    ".json": "application/json",
    ".png": "image/png",
    ".txt": "text/plain; charset=utf-8",
}

ISOLATION = (
    ("Cross-Origin-Opener-Policy", "same-origin"),
    ("Cross-Origin-Embedder-Policy", "require-corp"),
    ("Cross-Origin-Resource-Policy", "same-origin"),
    ("Cache-Control", "no-store"),
)

REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found", 405: "Method Not Allowed",
           431: "Request Header Fields Too Large"}


class Bad(Exception):
    """A request answered with a status and closed."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


def file_of(root, target):
    """The file a request target names under root, or raises Bad."""
    if not target.startswith("/"):
        raise Bad(400)
    try:
        path = urllib.parse.unquote(target.split("?", 1)[0], errors="strict")
    except UnicodeDecodeError:
        raise Bad(400)
    if any(ord(c) < 32 or ord(c) == 127 for c in path) or "\\" in path:
        raise Bad(400)
    rel = posixpath.normpath(path).lstrip("/")
    if rel.startswith(".."):
        raise Bad(404)
    full = os.path.join(root, rel) if rel not in ("", ".") else root
    if os.path.isdir(full):
        full = os.path.join(full, "index.html")
    real = os.path.realpath(full)
    if not (real == root or real.startswith(root + os.sep)) or not os.path.isfile(real):
        raise Bad(404)
    return real


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


class Server:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=FILE_THREADS)
        self.waiting = {}  # writer -> True while it waits for a request, oldest first

    def make_room(self):
        while len(self.waiting) >= MAX_CONN:
            oldest = next(iter(self.waiting))
            del self.waiting[oldest]
            oldest.transport.abort()

    async def head(self, reader, writer, first):
        """The request's line and headers as text; None when the client went."""
        self.make_room()
        self.waiting[writer] = True
        try:
            raw = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), HEAD_S if first else IDLE_S)
        except asyncio.LimitOverrunError:
            raise Bad(431)
        except (asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError):
            return None
        finally:
            self.waiting.pop(writer, None)
        return raw.decode("latin-1")

    async def answer(self, writer, status, body=b"", kind="text/plain; charset=utf-8",
                     send_body=True, keep=False):
        lines = [f"HTTP/1.1 {status} {REASONS[status]}",
                 f"Date: {email.utils.formatdate(usegmt=True)}",
                 f"Content-Type: {kind}", f"Content-Length: {len(body)}",
                 "Connection: " + ("keep-alive" if keep else "close")]
        lines += [f"{k}: {v}" for k, v in ISOLATION]
        writer.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        if send_body:
            writer.write(body)
        await asyncio.wait_for(writer.drain(), SEND_S)

    async def one(self, reader, writer, first):
        """Serves one request; False when the connection is to end."""
        text = await self.head(reader, writer, first)
        if text is None:
            return False
        line, *headers = text.split("\r\n")
        parts = line.split(" ")
        if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
            raise Bad(400)
        method, target, version = parts
        if method not in ("GET", "HEAD"):
            raise Bad(405)
        fields = {h.split(":", 1)[0].strip().lower(): h.split(":", 1)[1].strip()
                  for h in headers if ":" in h}
        conn = fields.get("connection", "").lower()
        keep = conn == "keep-alive" if version == "HTTP/1.0" else conn != "close"
        path = file_of(self.root, target)
        body = await asyncio.get_running_loop().run_in_executor(self.pool, read_file, path)
        kind = TYPES.get(os.path.splitext(path)[1], mimetypes.guess_type(path)[0] or
                         "application/octet-stream")
        await self.answer(writer, 200, body, kind, method == "GET", keep)
        return keep

    async def serve(self, reader, writer):
        try:
            first = True
            while await self.one(reader, writer, first):
                first = False
        except Bad as e:
            msg = f"{e.status} {REASONS[e.status]}\n".encode()
            try:
                await self.answer(writer, e.status, msg)
            except (asyncio.TimeoutError, ConnectionError):
                pass
        except (asyncio.TimeoutError, ConnectionError, OSError):
            pass
        finally:
            writer.transport.abort() if writer.transport.get_write_buffer_size() else writer.close()


async def main_async(root, port):
    srv = Server(root)
    server = await asyncio.start_server(srv.serve, "127.0.0.1", port, limit=HEAD_MAX,
                                        backlog=1024)
    print(f"serving http://127.0.0.1:{server.sockets[0].getsockname()[1]}/", flush=True)
    async with server:
        await server.serve_forever()


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(next(l for l in __doc__.splitlines() if l.startswith("usage:")))
    port = int(sys.argv[2]) if len(sys.argv) == 3 else 8000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # a socket per connection
    global MAX_CONN
    MAX_CONN = min(MAX_CONN, hard - 64)
    try:
        asyncio.run(main_async(sys.argv[1], port))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
