#!/usr/bin/python3
"""kolvar6r --tty in real terminal emulators on a private Xvfb.

Each emulator (xterm as a VT340 with sixels, mlterm, kitty on Mesa's
software OpenGL) runs the program through `script`, which records every
byte it writes; xdotool types into the emulator's window as a user does,
`import` shoots the X display, and pyte plays the recording to read the
screen back as text. Checked in each: the mode chosen unasked; mandel's
picture against its headless frame (the same pixels in kitty, within the
palette's error in sixels); the scheduler view's lanes read back as text;
Ctrl with either Shift and Space typing the same; no stray cell after a
window closes and after a resize (the picture's place is ground again, the
bottom-right cell is the status line's); the screen clean after `exit`.

usage: kolvar6r_tty_real_test.py KOLVAR6R [SHOTS_DIR] [EMULATOR...]
Exit status 0 when every check passed. With SHOTS_DIR, each emulator's
window is written there: tty-real-NAME.png while mandel is shown,
tty-real-NAME-view.png with the view, tty-real-NAME-exit.png after exit.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pyte

COLS, ROWS = 160, 48  # the emulators' size at the start
CON = 40  # the console's columns; the shown window begins one further
STATUS_BG = (0x30, 0x30, 0x30)  # the status line's ground
GROUND = (0, 0, 0)
SIXEL_ERROR = 2.0  # mean channel error, of 255, against the frame in chafa's 240 colours

EMULATORS = {
    "xterm": {
        "argv": ["xterm", "-ti", "vt340", "-geometry", "%dx%d+0+0" % (COLS, ROWS), "-e"],
        "mode": "sixel",
    },
    "mlterm": {
        "argv": ["mlterm", "--geometry", "%dx%d+0+0" % (COLS, ROWS), "-e"],
        "mode": "sixel",
    },
    "kitty": {
        "argv": ["kitty", "--config", "NONE", "-o", "remember_window_size=no",
                 "-o", "initial_window_width=%dc" % COLS, "-o", "initial_window_height=%dc" % ROWS,
                 "-o", "window_padding_width=0", "-o", "placement_strategy=top-left"],
        "mode": "kitty",
        "env": {"LIBGL_ALWAYS_SOFTWARE": "1"},
    },
}

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def until(ok, seconds=20.0, step=0.2):
    end = time.time() + seconds
    while time.time() < end:
        v = ok()
        if v:
            return v
        time.sleep(step)
    return ok()


class Ppm:
    """An RGB picture: width, height and its rows of bytes."""

    def __init__(self, data):
        parts = data.split(maxsplit=4)
        assert parts[0] == b"P6" and parts[3] == b"255", parts[:4]
        self.w, self.h = int(parts[1]), int(parts[2])
        self.pix = parts[4][: self.w * self.h * 3]

    def at(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.pix[i:i + 3])

    def row(self, y, x0, n):
        i = (y * self.w + x0) * 3
        return self.pix[i:i + 3 * n]


def ppm_of(args):
    return Ppm(subprocess.run(args + ["-depth", "8", "ppm:-"], check=True, capture_output=True).stdout)


class Run:
    """kolvar6r --tty in one emulator, on display `display`."""

    def __init__(self, name, display, binary, tmp):
        self.name, self.display, self.tmp = name, display, tmp
        self.env = dict(os.environ, DISPLAY=display, **EMULATORS[name].get("env", {}))
        for k in ("TMUX", "KITTY_WINDOW_ID", "TERM_PROGRAM", "WEZTERM_EXECUTABLE", "KONSOLE_VERSION"):
            self.env.pop(k, None)
        d = os.path.join(tmp, name)
        os.makedirs(d)
        self.dir = d
        with open(os.path.join(d, "size.py"), "w") as f:
            f.write("import fcntl, struct, termios\n"
                    "print(*struct.unpack('HHHH', fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8))))\n")
        inner = "%s --tty 2> %s/err; echo $? > %s/status" % (binary, d, d)
        run = ("/usr/bin/python3 %s/size.py > %s/size; "
               "script -q -f -c '%s' %s/rec || true; "
               "printf 'CLEAN'; sleep 120\n" % (d, d, inner, d))
        with open(os.path.join(d, "run.sh"), "w") as f:
            f.write(run)
        argv = EMULATORS[name]["argv"] + ["sh", os.path.join(d, "run.sh")]
        self.proc = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(d, "emulator.log"), "w"))
        self.win = until(self.window, 20)

    def window(self):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                           env=self.env, capture_output=True, text=True)
        ids = r.stdout.split()
        if not ids and self.name == "kitty":
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "kitty"],
                               env=self.env, capture_output=True, text=True)
            ids = r.stdout.split()
        return ids[-1] if ids else None

    def file(self, name):
        try:
            with open(os.path.join(self.dir, name), "rb") as f:
                return f.read()
        except OSError:
            return b""

    def xdo(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.env, check=False)

    def focus(self):
        self.xdo("windowfocus", "--sync", self.win)

    def type(self, text):
        self.focus()
        self.xdo("type", "--delay", "30", text)
        self.xdo("key", "Return")

    def key(self, *keys):
        self.focus()
        for k in keys:
            self.xdo("key", k)
            time.sleep(0.3)

    def chord(self, *keys):
        """Keys held down in order, then let go in reverse."""
        self.focus()
        for k in keys:
            self.xdo("keydown", k)
        for k in reversed(keys):
            self.xdo("keyup", k)
        time.sleep(0.3)

    def shot(self):
        return ppm_of(["import", "-display", self.display, "-window", self.win])

    def screen(self, cols, rows):
        """The recording played on pyte: the screen's rows as text."""
        s = pyte.Screen(cols, rows)
        st = pyte.ByteStream(s)
        # pyte knows neither sixels nor kitty images: their strings go.
        st.feed(re.sub(rb"\x1b[P_].*?\x1b\\", b"", self.file("rec"), flags=re.S))
        return s

    def size(self):
        v = self.file("size").split()
        return [int(x) for x in v] if len(v) == 4 else None

    def end(self):
        self.proc.kill()
        self.proc.wait()


# chafa's fixed palette of 240 colours: the 6 x 6 x 6 cube and the 24 greys
# of the 256-colour terminals.
LEVELS = (0, 95, 135, 175, 215, 255)
PALETTE = [(r, g, b) for r in LEVELS for g in LEVELS for b in LEVELS] + \
    [(8 + 10 * i,) * 3 for i in range(24)]


def quantise(frame):
    """The frame with each colour replaced by the palette's nearest."""
    near = {}
    out = bytearray(frame.pix)
    for i in range(0, len(out), 3):
        c = bytes(out[i:i + 3])
        if c not in near:
            near[c] = bytes(min(PALETTE, key=lambda p: sum((p[k] - c[k]) ** 2 for k in range(3))))
        out[i:i + 3] = near[c]
    q = Ppm.__new__(Ppm)
    q.w, q.h, q.pix = frame.w, frame.h, bytes(out)
    return q


def headless_mandel(binary, tmp):
    script = os.path.join(tmp, "mandel.script")
    png = os.path.join(tmp, "mandel.png")
    with open(script, "w") as f:
        f.write('expect #0 ">_"\ntype "run 2\\n"\nexpect #0 ">_" 60000\nwait 6000\nshot #1 %s\n' % png)
    subprocess.run([binary, "--headless", "--script", script], check=True, timeout=120)
    return ppm_of(["/usr/bin/convert", png])


class Geometry:
    """Where the emulator's cells are in its window's pixels."""

    def __init__(self, shot, size):
        rows, cols, xp, yp = size
        self.cols, self.rows = cols, rows
        self.cw, self.ch = xp // cols, yp // rows
        # The status line's last cell, the bottom-right one, ends the text area.
        bx = by = -1
        for y in range(shot.h - 1, -1, -1):
            for x in range(shot.w - 1, -1, -1):
                if shot.at(x, y) == STATUS_BG:
                    bx, by = x, y
                    break
            if bx >= 0:
                break
        self.x0, self.y0 = bx + 1 - cols * self.cw, by + 1 - rows * self.ch

    def cell(self, c, r):
        return self.x0 + c * self.cw, self.y0 + r * self.ch


def picture_error(shot, x0, y0, frame):
    """Mean channel difference, 0..255, of the frame and the shot at (x0, y0)."""
    total = n = 0
    for y in range(0, frame.h, 3):
        a, b = shot.row(y0 + y, x0, frame.w), frame.row(y, 0, frame.w)
        if len(a) != len(b):
            return 255.0
        for i in range(0, len(b), 9):
            total += abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2])
            n += 3
    return total / max(n, 1)


def exact_rows(shot, x0, y0, frame):
    return sum(shot.row(y0 + y, x0, frame.w) == frame.row(y, 0, frame.w) for y in range(frame.h))


def region_is(shot, x0, y0, w, h, colour):
    want = bytes(colour) * w
    return all(shot.row(y, x0, w) == want for y in range(y0, y0 + h))


def one(name, binary, display, tmp, shots, mandel, quantised):
    print("== %s" % name, flush=True)
    r = Run(name, display, binary, tmp)
    try:
        if not check(r.win is not None, "%s: its window opens" % name):
            return
        if not check(until(lambda: b">_" in r.file("rec"), 20), "%s: the console's prompt" % name):
            return
        size = r.size()
        check(size is not None and size[2] > 0, "%s: the terminal reports its pixels: %s" % (name, size))
        # The mode it chose, from what it wrote.
        rec = r.file("rec")
        mode = "kitty" if b"\x1b_Ga=T" in rec else "sixel" if b"\x1bP" in rec else "blocks"
        r.type("run 2")
        until(lambda: (b"\x1b_Ga=T" in r.file("rec")) or (b"\x1bP" in r.file("rec")), 10)
        rec = r.file("rec")
        mode = "kitty" if b"\x1b_Ga=T" in rec else "sixel" if b"\x1bP0;1;0q" in rec or b"\x1bP" in rec else "blocks"
        check(mode == EMULATORS[name]["mode"], "%s: automatic mode %s" % (name, mode))
        # Mandel's whole picture beside the console.
        g = None
        best = [255.0, 0]

        def mandel_shown():
            nonlocal g
            s = r.shot()
            g = Geometry(s, size)
            x, y = g.cell(CON + 1, 1)
            if EMULATORS[name]["mode"] == "kitty":
                best[1] = exact_rows(s, x, y, mandel)
                return best[1] == mandel.h
            best[0] = picture_error(s, x, y, quantised)
            return best[0] <= SIXEL_ERROR

        shown = until(mandel_shown, 60, 1.0)
        if EMULATORS[name]["mode"] == "kitty":
            check(shown, "%s: mandel's picture is its frame, pixel for pixel (%d of %d rows)" %
                  (name, best[1], mandel.h))
        else:
            check(shown, "%s: mandel's picture within %.1f of its frame in the palette (%.2f)" %
                  (name, SIXEL_ERROR, best[0]))
        # No strip: the part of the picture's last column and row of cells
        # that its pixels leave is ground, not the terminal's fill. Looked
        # at once mandel has surely drawn its last rows.
        time.sleep(3.0)
        s = r.shot()
        x, y = g.cell(CON + 1, 1)
        cols_, rows_ = -(-mandel.w // g.cw), -(-mandel.h // g.ch)
        right = cols_ * g.cw - mandel.w
        below = rows_ * g.ch - mandel.h
        ok = (right == 0 or region_is(s, x + mandel.w, y, right, rows_ * g.ch, GROUND)) and \
            (below == 0 or region_is(s, x, y + mandel.h, cols_ * g.cw, below, GROUND))
        check(ok, "%s: no strip beside or below the picture (%d and %d pixels of cells)" %
              (name, right, below))
        if shots:
            subprocess.run(["import", "-display", display, "-window", r.win,
                            os.path.join(shots, "tty-real-%s.png" % name)], check=False)
        # Mandel closed: its place is ground again, the bottom-right cell the status line's.
        r.key("F8")
        r.key("F9")
        until(lambda: b"#1 process terminated" in r.file("rec"), 10)
        time.sleep(1.0)
        s = r.shot()
        x, y = g.cell(CON + 1, 1)
        check(region_is(s, x, y, mandel.w, mandel.h, GROUND), "%s: mandel's place is ground after its close" % name)
        cx, cy = g.cell(g.cols - 1, g.rows - 1)
        check(s.at(cx + g.cw // 2, cy + g.ch // 2) == STATUS_BG, "%s: the bottom-right cell is the status line's" % name)
        # The view as text: its lanes read back.
        r.key("F12")
        time.sleep(1.0)
        r.key("F8")
        time.sleep(1.5)
        if shots:
            subprocess.run(["import", "-display", display, "-window", r.win,
                            os.path.join(shots, "tty-real-%s-view.png" % name)], check=False)
        screen = r.screen(g.cols, g.rows)
        lines = screen.display
        lanes = [l for l in lines if l[CON + 1:].startswith("#0 console   ")]
        check(bool(lanes) and any(l[CON + 1:].startswith("idle ") for l in lines),
              "%s: the view's lanes read back as text" % name)
        r.key("F12")
        time.sleep(0.5)
        # Ctrl+Space with the left Shift and with the right one type the same.
        r.type("")
        r.focus()
        r.xdo("type", "x")
        r.chord("Control_L", "Shift_L", "space")
        r.xdo("type", "y")
        r.chord("Control_L", "Shift_R", "space")
        r.xdo("type", "z")
        time.sleep(1.0)
        lines = r.screen(g.cols, g.rows).display
        typed = [l[:CON] for l in lines if l.startswith(">x")]
        line = typed[-1].rstrip().rstrip("_") if typed else ""
        ok = line.startswith(">x") and "y" in line and line.endswith("z")
        if ok:
            a, b = line[2:line.index("y")], line[line.index("y") + 1:-1]
            ok = a == b
        check(ok, "%s: Ctrl+Shift+Space types the same with either Shift: %r" % (name, line))
        r.xdo("key", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace")
        # A resize: the old status line's row is ground, the new bottom-right cell the status line's.
        r.type("run 3")
        time.sleep(1.5)
        old_rows = g.rows
        r.xdo("windowsize", r.win, str((g.cols + 8) * g.cw + 2 * max(g.x0, 0)),
              str((old_rows + 6) * g.ch + 2 * max(g.y0, 0)))
        time.sleep(2.0)
        r.type("stop 1")
        time.sleep(1.5)
        s = r.shot()
        ok = s.w > 0
        g2 = Geometry(s, (old_rows + 6, g.cols + 8, (g.cols + 8) * g.cw, (old_rows + 6) * g.ch))
        ox, oy = g2.cell(0, old_rows - 1)
        row_ground = region_is(s, ox + CON * g.cw, oy, (g.cols - CON) * g.cw - 200, g.ch, GROUND)
        cx, cy = g2.cell(g2.cols - 1, g2.rows - 1)
        check(row_ground, "%s: after a resize the old status line's row is ground" % name)
        check(s.at(cx + g.cw // 2, cy + g.ch // 2) == STATUS_BG,
              "%s: after a resize the bottom-right cell is the status line's" % name)
        # The end: the emulator's screen as it was, the shell's text alone.
        r.type("exit")
        check(until(lambda: r.file("status").strip() != b"", 15), "%s: exit ends the program" % name)
        check(r.file("status").strip() == b"0", "%s: status 0" % name)
        time.sleep(1.0)
        s = r.shot()
        if shots:
            subprocess.run(["import", "-display", display, "-window", r.win,
                            os.path.join(shots, "tty-real-%s-exit.png" % name)], check=False)
        # Inside a margin that mlterm's scroll bar stands in.
        m = 24
        bg = s.at(s.w // 2, s.h - 2)
        rest = sum(s.row(y, m, s.w - 2 * m) == bytes(bg) * (s.w - 2 * m) for y in range(3 * g.ch, s.h))
        check(rest >= s.h - 3 * g.ch - 2, "%s: the screen is clean after exit (%d of %d rows plain)" %
              (name, rest, s.h - 3 * g.ch))
        tail = r.file("rec")[-400:]
        check(b"\x1b[?1049l" in tail or b"\x1b[?47l" in tail, "%s: the main screen is back" % name)
    finally:
        r.end()


def main():
    binary = os.path.abspath(sys.argv[1])
    shots = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    names = sys.argv[3:] or list(EMULATORS)
    for tool in ("Xvfb", "xdotool", "import", "script", "xterm", "mlterm", "kitty"):
        if shutil.which(tool) is None:
            print("%s is missing: run scripts/deps.sh test" % tool)
            return 1
    tmp = tempfile.mkdtemp(prefix="kolvar6r-real-")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "2200x1400x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    try:
        mandel = headless_mandel(binary, tmp)
        quantised = quantise(mandel)
        for n in names:
            one(n, binary, display, tmp, shots, mandel, quantised)
    finally:
        xvfb.kill()
        xvfb.wait()
        if not os.environ.get("KOLVAR_KEEP"):
            shutil.rmtree(tmp, ignore_errors=True)
        else:
            print("kept", tmp)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


sys.exit(main())
