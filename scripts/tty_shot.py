#!/usr/bin/env python3
"""A picture of kolvar6r --tty as a terminal would show it, from a real run.

Runs the program on a pseudo-terminal of COLS x ROWS cells, types each
LINE (then Enter; <F8>, <F9> and <F12> are those keys) a second apart, reads everything it writes for SECONDS
more and plays it on a small terminal of its own: cursor addressing, clear,
true-colour SGR, UTF-8 text, kitty images (raw f=24/f=32, base64 in
chunks) and sixels, each placed at the cursor. The screen is written to
OUT.png at 8 x 16 pixels a cell, text in the system's own font (read from
display/kfont.cc), the half block as two halves.

usage: scripts/tty_shot.py OUT.png COLS ROWS SECONDS [--tty-graphics MODE] -- LINE...
"""
import base64, os, pty, re, select, struct, sys, time, zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CW, CH = 8, 16


def font():
    src = open(os.path.join(ROOT, "display/kfont.cc")).read()
    rows = re.findall(r'^\s*"([.X ]{71})",', src, re.M)
    glyphs = {}
    for block in range(len(rows) // CH):
        for g in range(8):
            glyphs[chr(32 + 8 * block + g)] = [rows[block * CH + r][g * 9:g * 9 + 8] for r in range(CH)]
    return glyphs


# Lines that are keys: sent as the terminal sends them, without Enter.
KEYS = {"<F8>": b"\x1b[19~", "<F9>": b"\x1b[20~", "<F12>": b"\x1b[24~"}


def run(argv, cols, rows, lines, seconds):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "TMUX") and not k.startswith(("KITTY", "WEZTERM", "KONSOLE"))}
    env["TERM"] = "xterm-256color"
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(argv[0], argv, env)
    import fcntl, termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    out = b""
    def read_for(t):
        nonlocal out
        end = time.time() + t
        while time.time() < end:
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                try:
                    out += os.read(fd, 1 << 16)
                except OSError:
                    return
    read_for(1.5)
    for line in lines:
        os.write(fd, KEYS[line] if line in KEYS else line.encode() + b"\r")
        read_for(1.0)
    read_for(seconds)
    os.kill(pid, 15)
    read_for(0.5)
    return out


def sixel(data):
    m = re.match(rb'"(\d+);(\d+);(\d+);(\d+)', data)
    w, h = int(m.group(3)), int(m.group(4))
    img = [[None] * w for _ in range(h)]
    pal, col, x, y, i = {}, 0, 0, 0, m.end()
    num = re.compile(rb"\d+")
    while i < len(data):
        c = data[i:i + 1]
        if c == b"#":
            ps = re.match(rb"#(\d+)((?:;\d+)*)", data[i:])
            p = [int(ps.group(1))] + [int(v) for v in ps.group(2).split(b";")[1:]]
            col = p[0]
            if len(p) == 5:
                pal[col] = tuple((v * 255 + 50) // 100 for v in p[2:])
            i += ps.end()
            continue
        n = 1
        if c == b"!":
            mm = num.match(data, i + 1)
            n, i = int(mm.group()), mm.end()
            c = data[i:i + 1]
        i += 1
        if c == b"$":
            x = 0
        elif c == b"-":
            x, y = 0, y + 6
        elif b"?" <= c <= b"~":
            bits = c[0] - 63
            for _ in range(n):
                for b in range(6):
                    if bits >> b & 1 and x < w and y + b < h:
                        img[y + b][x] = pal.get(col, (0, 0, 0))
                x += 1
    return w, h, img


def play(out, cols, rows):
    blank = (" ", (192, 192, 192), (0, 0, 0))
    cells = [[blank] * cols for _ in range(rows)]
    images = []  # (x, y, c, r, w, h, pixels)
    cx = cy = 0
    fg, bg = (192, 192, 192), (0, 0, 0)
    kitty, ki = b"", {}
    i = 0
    while i < len(out):
        b = out[i]
        if b == 0x1B:
            if out[i + 1:i + 2] == b"[":
                m = re.match(rb"\x1b\[([?0-9;]*)([@-~])", out[i:])
                p, f = m.group(1).decode(), m.group(2)
                if f == b"H":
                    a = [int(v) if v else 1 for v in p.split(";")] if p else [1, 1]
                    cy, cx = a[0] - 1, (a[1] - 1 if len(a) > 1 else 0)
                elif f == b"J":
                    cells = [[blank] * cols for _ in range(rows)]
                    images = []
                elif f == b"m":
                    a = [int(v) for v in p.split(";") if v] or [0]
                    j = 0
                    while j < len(a):
                        if a[j] in (38, 48) and j + 4 < len(a) and a[j + 1] == 2:
                            c = tuple(a[j + 2:j + 5])
                            fg, bg = (c, bg) if a[j] == 38 else (fg, c)
                            j += 5
                            continue
                        j += 1
                i += m.end()
            elif out[i + 1:i + 2] == b"_":
                end = out.index(b"\x1b\\", i)
                cmd = out[i + 3:end]
                ctl, _, payload = cmd.partition(b";")
                kv = dict(x.split(b"=", 1) for x in ctl.split(b",") if b"=" in x)
                if b"s" in kv:
                    ki, kitty = kv, b""
                kitty += payload
                if ki.get(b"a") == b"q":
                    ki = {}
                if ki and kv.get(b"m", b"0") == b"0":
                    raw = base64.b64decode(kitty)
                    w, h = int(ki[b"s"]), int(ki[b"v"])
                    bpp = 4 if ki.get(b"f") == b"32" else 3
                    px = [[tuple(raw[(y * w + x) * bpp:(y * w + x) * bpp + 3]) for x in range(w)] for y in range(h)]
                    images = [im for im in images if im[0] != "kitty"]
                    # without cells given, the image's own pixels
                    c = int(ki.get(b"c", -(-w // CW)))
                    r = int(ki.get(b"r", -(-h // CH)))
                    images.append(("kitty", cx, cy, c, r, w, h, px) if b"c" in ki else ("sixel", cx, cy, c, r, w, h, px))
                    ki = {}
                i = end + 2
            elif out[i + 1:i + 2] == b"P":
                end = out.index(b"\x1b\\", i)
                q = out.index(b"q", i)
                w, h, px = sixel(out[q + 1:end])
                images = [im for im in images if im[:3] != ("sixel", cx, cy)]
                images.append(("sixel", cx, cy, -(-w // CW), -(-h // CH), w, h, px))
                i = end + 2
            else:
                i += 2 if out[i + 1:i + 2] not in (b"(", b")") else 3
            continue
        if b < 0x20:
            i += 1
            continue
        n = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
        ch = out[i:i + n].decode("utf-8", "replace")
        i += n
        if 0 <= cy < rows and 0 <= cx < cols:
            cells[cy][cx] = (ch, fg, bg)
            # text written over a sixel's cells replaces those pixels
            images = [im for im in images if im[0] != "sixel" or not (im[1] <= cx < im[1] + im[3] and im[2] <= cy < im[2] + im[4])]
        cx += 1
    return cells, images


def render(cells, images, cols, rows, path):
    glyphs = font()
    W, H = cols * CW, rows * CH
    pix = [[(0, 0, 0)] * W for _ in range(H)]
    for y in range(rows):
        for x in range(cols):
            ch, fg, bg = cells[y][x]
            g = glyphs.get(ch)
            for r in range(CH):
                row = pix[y * CH + r]
                for c in range(CW):
                    if ch == "\u2580":
                        on = r < CH // 2
                    elif g is not None:
                        on = g[r][c] == "X"
                    else:
                        on = False
                    row[x * CW + c] = fg if on else bg
    for kind, x, y, c, r, w, h, px in images:
        ow, oh = c * CW, r * CH
        if kind == "sixel":
            ow, oh = w, h
        for yy in range(oh):
            for xx in range(ow):
                sx, sy = xx * w // ow, yy * h // oh
                v = px[sy][sx]
                if v is not None and 0 <= y * CH + yy < H and 0 <= x * CW + xx < W:
                    pix[y * CH + yy][x * CW + xx] = v
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in pix)
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def main():
    a = sys.argv[1:]
    sep = a.index("--")
    path, cols, rows, seconds = a[0], int(a[1]), int(a[2]), float(a[3])
    opts, lines = a[4:sep], a[sep + 1:]
    binary = os.environ.get("KOLVAR6R", os.path.join(ROOT, "build/release/kolvar6r"))
    out = run([binary, "--tty"] + opts, cols, rows, lines, seconds)
    cells, images = play(out, cols, rows)
    render(cells, images, cols, rows, path)


main()
