// The page of Kolvar-6R. The system runs in Web Workers (kolvar6r.js, the
// web backend host/web/); this thread only shows its windows and passes on
// the user's keys and closes:
// - when the system says that a window opened, painted or went (a wake,
//   Module.kweb_wake), it asks for one animation frame, in which it reads
//   the window table (_kweb_views) and repaints each canvas whose window
//   painted since (_kweb_frame_rgba); while nothing changes it does nothing;
// - every key-down goes to the window that has the keys, the one last
//   clicked (the console at start), as the host's virtual key, the KM_*
//   modifier bits and the character it types (_kweb_key);
// - a window's close box sends its close request (_kweb_close);
// - the status bar says what time control holds (_kweb_pace).
// What it must know of the program (the slot count, the window table's
// layout, the modifier bits) it reads from the program (_kweb_consts).
// Windows are shown at an integer zoom of device pixels, round(devicePixelRatio).
'use strict';

const KWEB_TRACE_FILE = '/kolvar6r-trace.json';
const KWEB_LESSON_FILE = '/lesson.txt'; // the lesson's script, as --script reads it
const KWEB_GAP = 12; // pixels between placed windows

// The modifier keys by KeyboardEvent.code, with the names of their bits.
const kweb_mod_keys = {
  ShiftLeft: 'LSHIFT', ShiftRight: 'RSHIFT', ControlLeft: 'LCTRL',
  ControlRight: 'RCTRL', AltLeft: 'LALT', AltRight: 'RALT',
};

// Host virtual keys by KeyboardEvent.code, for the keys whose code says
// it all (the desktop's numbering; letters, digits, F-keys and the keypad
// are worked out in kweb_vk).
const kweb_code_vk = {
  Backspace: 8, Tab: 9, Enter: 13, NumpadEnter: 13, Escape: 27, Space: 32,
  PageUp: 33, PageDown: 34, End: 35, Home: 36,
  ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40, Insert: 45, Delete: 46,
  ShiftLeft: 16, ShiftRight: 16, ControlLeft: 17, ControlRight: 17, AltLeft: 18, AltRight: 18,
  Pause: 19, CapsLock: 20, PrintScreen: 44, MetaLeft: 91, MetaRight: 92, ContextMenu: 93,
  NumpadMultiply: 106, NumpadAdd: 107, NumpadSubtract: 109, NumpadDivide: 111,
  NumLock: 144, ScrollLock: 145,
  Semicolon: 186, Equal: 187, Comma: 188, Minus: 189, Period: 190, Slash: 191,
  Backquote: 192, BracketLeft: 219, Backslash: 220, BracketRight: 221, Quote: 222,
  IntlBackslash: 226,
};

// The keypad without Num Lock, by the key it then is.
const kweb_pad_key_vk = {
  Insert: 45, End: 35, ArrowDown: 40, PageDown: 34, ArrowLeft: 37, Clear: 12,
  ArrowRight: 39, Home: 36, ArrowUp: 38, PageUp: 33, Delete: 46,
};

const kweb = {
  mod: null,        // the Emscripten module, once the runtime is up
  c: null,          // what the program says of itself (kweb_consts): slots, view, km
  wins: [],         // per slot: the shown window, or null
  keys: 0,          // the slot that has the keys
  held: 0,          // KM_* bits of the modifier keys held, by side
  top: 1,           // the next z-index
  ended: null,      // the exit status once the system has ended
  traced: false,    // the run writes a trace file
  lesson: null,     // the name of the lesson the run plays (?lesson=NAME), or null
  script: null,     // that lesson's script text, once fetched
  placed: null,     // where the next window goes: {x, y, row}
  zoom: 1,
  asked: false,     // an animation frame is asked for
};

// ---- start ----

function kweb_status(text) {
  const el = document.getElementById('status');
  if (el.textContent !== text) el.textContent = text;
}

// While the system runs the status says what time control holds, in the
// scheduler view's words (running, slowed 1/N, PAUSED), looked at on every
// frame of the page: a change of pace repaints the view when it is open.
function kweb_pace_status() {
  const pace = kweb.mod.UTF8ToString(kweb.mod._kweb_pace());
  kweb_status(kweb.traced ? pace + ', traced' : pace);
}

function kweb_args() {
  const q = new URLSearchParams(location.search);
  kweb.traced = q.has('trace');
  const args = kweb.traced ? ['--trace', KWEB_TRACE_FILE] : [];
  if (kweb.script !== null) args.push('--script', KWEB_LESSON_FILE);
  return args;
}

// ---- lessons ----

// The lessons beside the page (lessons/index.json, made by the build from
// docs/lessons/) fill the bar's menu; choosing one reloads the page with
// ?lesson=NAME, which boots the system playing the lesson's script: its
// captions show in the scheduler view and its holds wait for Space there.
// With no lessons the list is empty and the page shows no menu.
async function kweb_lessons() {
  let list;
  try {
    const r = await fetch('lessons/index.json');
    if (!r.ok) return;
    list = await r.json();
  } catch {
    return;
  }
  const menu = document.getElementById('lesson');
  if (list.length === 0) return;
  for (const l of list) {
    const o = document.createElement('option');
    o.value = l.name;
    o.textContent = l.title;
    o.selected = l.name === kweb.lesson;
    menu.appendChild(o);
  }
  menu.hidden = false;
  menu.addEventListener('change', () => {
    location.search = menu.value ? '?lesson=' + encodeURIComponent(menu.value) : '';
  });
}

// The asked lesson's script, fetched before the program starts; false when
// it cannot be had.
async function kweb_lesson_script() {
  const name = new URLSearchParams(location.search).get('lesson');
  if (name === null) return true;
  if (!/^[a-z0-9_-]+$/.test(name)) return false;
  kweb.lesson = name;
  try {
    const r = await fetch('lessons/' + name + '.txt');
    if (!r.ok) return false;
    // A lesson's shots are the pictures of its page, made headless; the
    // browser's build writes no PNG files, so here they are left out.
    kweb.script = (await r.text()).replace(/^(\s*)shot\b/gm, '$1# shot');
  } catch {
    return false;
  }
  return true;
}

// The program's Module: its arguments, its output to the console, its end.
function kweb_module() {
  return {
    arguments: kweb_args(),
    print: (t) => console.log(t),
    printErr: (t) => console.error(t), // the program's standard error
    preRun: () => {
      if (kweb.script !== null) self.Module.FS.writeFile(KWEB_LESSON_FILE, kweb.script);
    },
    onRuntimeInitialized: kweb_running,
    kweb_wake: kweb_wake,
    onExit: kweb_exit,
    quit: () => {}, // the end is shown by onExit; nothing is thrown after it
    onAbort: (what) => kweb_end('stopped by a fault: ' + what),
  };
}

// The page's threads need shared memory, which the browser gives only to a
// cross-origin isolated page. A server that sends the two headers makes it
// so; where it sends none (a plain static host), the page's own service
// worker (kweb_sw.js) adds them and the page reloads once under it. The
// reload is marked in the session, so that a page still not isolated after
// it says why instead of reloading again.
const KWEB_SW = 'kweb_sw.js';
const KWEB_SW_MARK = 'kweb-sw-reloaded';

function kweb_cannot(why) {
  kweb_status('cannot start: ' + why);
  document.getElementById('desk').classList.add('ended');
}

function kweb_boot() {
  if (self.crossOriginIsolated) {
    sessionStorage.removeItem(KWEB_SW_MARK);
    kweb_start();
    return;
  }
  if (location.protocol === 'file:') {
    kweb_cannot('the page was opened from a file; serve its folder with a web server (README)');
    return;
  }
  if (!self.isSecureContext || !navigator.serviceWorker) {
    kweb_cannot('the server sends no cross-origin isolation headers and this browser gives the ' +
                'page no service worker to add them (' +
                (self.isSecureContext ? 'a private window, or service workers turned off'
                                      : 'the page must come from https:// or localhost') + ')');
    return;
  }
  if (sessionStorage.getItem(KWEB_SW_MARK)) {
    sessionStorage.removeItem(KWEB_SW_MARK);
    kweb_cannot('not cross-origin isolated even with the page\'s own service worker; serve it ' +
                'with Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-Policy: ' +
                'require-corp');
    return;
  }
  kweb_status('the server sends no isolation headers: adding them with the page\'s own service ' +
              'worker and reloading once');
  kweb_isolate();
}

// Registers the service worker and reloads once it is active: the reload,
// like every navigation in its folder, is answered through it (also after a
// hard reload, which bypassed it: it is registered already).
async function kweb_isolate() {
  try {
    await navigator.serviceWorker.register(KWEB_SW);
    await navigator.serviceWorker.ready;
  } catch (e) {
    kweb_cannot('the page\'s own service worker could not start (' + e.message + ')');
    return;
  }
  sessionStorage.setItem(KWEB_SW_MARK, '1');
  // A navigation, not location.reload(): a reload after a hard reload
  // bypasses the service worker again.
  location.replace(location.href);
}

async function kweb_start() {
  kweb_lessons();
  if (!(await kweb_lesson_script())) {
    kweb_cannot('no lesson named "' + new URLSearchParams(location.search).get('lesson') + '"');
    return;
  }
  self.Module = kweb_module();
  const s = document.createElement('script');
  s.src = 'kolvar6r.js';
  document.body.appendChild(s);
  kweb_status('booting');
}

function kweb_running() {
  kweb.mod = self.Module;
  kweb.c = JSON.parse(kweb.mod.UTF8ToString(kweb.mod._kweb_consts()));
  kweb.zoom = kweb_zoom_now();
  kweb_pace_status();
  document.getElementById('save-trace').hidden = !kweb.traced;
  document.getElementById('run-traced').hidden = kweb.traced;
  kweb_watch_zoom();
  kweb_wake();
}

function kweb_end(text) {
  kweb_status(text);
  for (let s = 0; s < kweb.wins.length; s++) kweb_remove(s);
  document.getElementById('desk').classList.add('ended');
}

// The program ends on one of its Workers, which asks this thread to end the
// runtime (every Worker with it) and waits, parked, to be ended.
function kweb_exit(status) {
  kweb.ended = status;
  if (kweb.lesson !== null && status === 0)
    kweb_end('the lesson has ended; reload the page to play it again, or choose another');
  else
    kweb_end('Kolvar-6R has ended (exit status ' + status + '); reload the page to boot it again');
}

// ---- the frame clock ----

function kweb_view(base, slot) {
  const v = kweb.c.view, h32 = kweb.mod.HEAP32, at = base + slot * v.bytes;
  return {gen: h32[(at + v.gen) >> 2], live: h32[(at + v.live) >> 2], w: h32[(at + v.w) >> 2],
          h: h32[(at + v.h) >> 2], paints: h32[(at + v.paints) >> 2], title: at + v.title};
}

function kweb_wake() {
  if (kweb.asked || kweb.ended !== null || !kweb.mod) return;
  kweb.asked = true;
  requestAnimationFrame(kweb_frame);
}

// A change after the table is read wakes the page again.
function kweb_frame() {
  kweb.asked = false;
  if (kweb.ended !== null || !kweb.mod) return;
  const base = kweb.mod._kweb_views();
  for (let s = 0; s < kweb.c.slots; s++) kweb_update(s, kweb_view(base, s));
  kweb_pace_status();
}

function kweb_update(slot, v) {
  let w = kweb.wins[slot];
  if (w && (!v.live || w.gen !== v.gen)) kweb_remove(slot);
  if (!v.live) return;
  if (!kweb.wins[slot]) kweb_add(slot, v);
  w = kweb.wins[slot];
  if (v.paints !== w.paints) kweb_paint(w, v.paints);
}

function kweb_paint(w, paints) {
  const p = kweb.mod._kweb_frame_rgba(w.slot);
  if (p === 0) return;
  w.image.data.set(kweb.mod.HEAPU8.subarray(p, p + w.w * w.h * 4));
  w.ctx.putImageData(w.image, 0, 0);
  w.paints = paints;
}

// ---- windows ----

function kweb_el(tag, cls, parent) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (parent) parent.appendChild(e);
  return e;
}

function kweb_add(slot, v) {
  const el = kweb_el('div', 'kw', document.getElementById('desk'));
  el.dataset.slot = String(slot);
  const bar = kweb_el('div', 'title', el);
  const name = kweb_el('span', 'name', bar);
  name.textContent = kweb.mod.UTF8ToString(v.title);
  const close = kweb_el('button', 'close', bar);
  close.textContent = '\u00d7';
  close.title = 'close';
  const canvas = kweb_el('canvas', null, el);
  canvas.width = v.w;
  canvas.height = v.h;
  const ctx = canvas.getContext('2d', {alpha: false});
  const w = {slot, gen: v.gen, w: v.w, h: v.h, paints: -1, el, canvas, ctx,
             image: ctx.createImageData(v.w, v.h), title: name.textContent};
  kweb.wins[slot] = w;
  kweb_size(w);
  kweb_place(w);
  kweb_wire(w, bar, close);
  if (slot === kweb.keys) el.classList.add('keys');
  kweb_raise(w);
}

function kweb_remove(slot) {
  const w = kweb.wins[slot];
  if (!w) return;
  w.el.remove();
  kweb.wins[slot] = null;
  if (kweb.keys === slot) kweb_give_keys(0);
  if (kweb.wins.every((x, i) => !x || i === 0)) kweb.placed = null;
}

function kweb_size(w) {
  const css = kweb.zoom / devicePixelRatio;
  w.canvas.style.width = w.w * css + 'px';
  w.canvas.style.height = w.h * css + 'px';
  w.el.style.width = w.w * css + 'px';
}

// The console at the top left; the others in rows to its right, wrapping
// at the desk's edge, so that none covers the console; below it when the
// desk is too narrow for a window beside it.
function kweb_place(w) {
  const desk = document.getElementById('desk').getBoundingClientRect();
  if (w.slot === 0) {
    w.el.style.left = KWEB_GAP + 'px';
    w.el.style.top = KWEB_GAP + 'px';
    return;
  }
  const con = kweb.wins[0] ? kweb.wins[0].el.getBoundingClientRect() : null;
  const x0 = con ? con.right - desk.left + KWEB_GAP : KWEB_GAP;
  const width = w.el.getBoundingClientRect().width, height = w.el.getBoundingClientRect().height;
  let p = kweb.placed || {x: x0, y: KWEB_GAP, row: 0};
  if (p.x > x0 && p.x + width > desk.width) p = {x: x0, y: p.y + p.row + KWEB_GAP, row: 0};
  if (x0 + width > desk.width && con) p = {x: KWEB_GAP, y: Math.max(p.y, con.bottom - desk.top + KWEB_GAP), row: p.row};
  w.el.style.left = p.x + 'px';
  w.el.style.top = p.y + 'px';
  kweb.placed = {x: p.x + width + KWEB_GAP, y: p.y, row: Math.max(p.row, height)};
}

function kweb_raise(w) {
  w.el.style.zIndex = String(kweb.top++);
}

function kweb_give_keys(slot) {
  const old = kweb.wins[kweb.keys];
  if (old) old.el.classList.remove('keys');
  kweb.keys = slot;
  const w = kweb.wins[slot];
  if (w) w.el.classList.add('keys');
}

// A press anywhere on a window gives it the keys and raises it; on its
// title bar it drags it; on its close box it asks for the close.
function kweb_wire(w, bar, close) {
  w.el.addEventListener('pointerdown', () => {
    kweb_give_keys(w.slot);
    kweb_raise(w);
  });
  close.addEventListener('pointerdown', (e) => e.stopPropagation());
  close.addEventListener('click', () => {
    if (kweb.mod) kweb.mod._kweb_close(w.slot);
  });
  bar.addEventListener('pointerdown', (e) => kweb_drag(w, bar, e));
}

function kweb_drag(w, bar, e) {
  if (e.button !== 0 || e.target.classList.contains('close')) return;
  const x0 = e.clientX - w.el.offsetLeft, y0 = e.clientY - w.el.offsetTop;
  bar.setPointerCapture(e.pointerId);
  const move = (m) => {
    w.el.style.left = m.clientX - x0 + 'px';
    w.el.style.top = Math.max(0, m.clientY - y0) + 'px';
  };
  const up = () => {
    bar.removeEventListener('pointermove', move);
    bar.removeEventListener('pointerup', up);
  };
  bar.addEventListener('pointermove', move);
  bar.addEventListener('pointerup', up);
}

// ---- zoom ----

function kweb_zoom_now() {
  return Math.max(1, Math.min(8, Math.round(devicePixelRatio)));
}

// devicePixelRatio changes with the browser's zoom (which resizes the
// page) and with the screen the page is on (which changes its resolution):
// every window is sized again for it.
function kweb_rezoom() {
  kweb.zoom = kweb_zoom_now();
  for (const w of kweb.wins) if (w) kweb_size(w);
}

function kweb_watch_zoom() {
  const q = matchMedia('(resolution: ' + devicePixelRatio + 'dppx)');
  q.addEventListener('change', () => {
    kweb_rezoom();
    kweb_watch_zoom();
  }, {once: true});
}

window.addEventListener('resize', kweb_rezoom);

// ---- keys ----

// The held sides, mended by what each key event says is down. The sides are
// kept while the page has no focus: a modifier held across a loss of focus
// keeps the side it was pressed with, one released meanwhile is dropped at
// the next event (its flag is off), and only a modifier pressed while the
// page had no focus, whose key-down the page never saw, is taken as the
// left one until its own key repeats or comes up.
function kweb_track(e) {
  if (!kweb.c) return; // nothing is passed on before the program runs
  const km = kweb.c.km, bit = km[kweb_mod_keys[e.code]];
  if (bit) kweb.held = e.type === 'keydown' ? kweb.held | bit : kweb.held & ~bit;
  const pairs = [[e.shiftKey, km.LSHIFT, km.RSHIFT], [e.ctrlKey, km.LCTRL, km.RCTRL],
                 [e.altKey, km.LALT, km.RALT]];
  for (const [down, left, right] of pairs) {
    if (!down) kweb.held &= ~(left | right);
    else if (!(kweb.held & (left | right))) kweb.held |= left;
  }
}

// AltGr counts as left Ctrl with right Alt, as on the desktop; the locks
// come with the event.
function kweb_mods(e) {
  const km = kweb.c.km;
  let m = kweb.held;
  if (e.getModifierState('AltGraph')) m |= km.LCTRL | km.RALT;
  if (e.getModifierState('CapsLock')) m |= km.CAPSLOCK;
  if (e.getModifierState('NumLock')) m |= km.NUMLOCK;
  return m;
}

function kweb_pad_vk(e) {
  const d = e.code.charCodeAt(6) - 48; // "NumpadN"
  if (e.key.length === 1 && e.key >= '0' && e.key <= '9') return 96 + d;
  return kweb_pad_key_vk[e.key] || 0;
}

// Letters by what the layout puts on the key, digits by the digit row's
// code (whatever the layout types there unshifted), the rest by code.
function kweb_vk(e) {
  if (/^[A-Za-z]$/.test(e.key)) return e.key.toUpperCase().charCodeAt(0);
  const c = e.code;
  if (/^Key[A-Z]$/.test(c)) return c.charCodeAt(3);
  if (/^Digit[0-9]$/.test(c)) return c.charCodeAt(5);
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(c)) return 111 + Number(c.slice(1));
  if (/^Numpad[0-9]$/.test(c)) return kweb_pad_vk(e);
  if (c === 'NumpadDecimal') return e.key === '.' ? 110 : e.key === ',' ? 108 : e.key === 'Delete' ? 46 : 0;
  return kweb_code_vk[c] || 0;
}

// The character the key types, printable ASCII only, as the desktop's
// translation gives it: with AltGr the layout's character; with Alt none (a
// system key); with Ctrl only Space without Shift types one, a space (a
// letter types a control character, which is not given); else the
// layout's character.
function kweb_text(e) {
  const km = kweb.c.km, altgr = e.getModifierState('AltGraph');
  if (!altgr && (kweb.held & (km.LALT | km.RALT))) return 0;
  if (!altgr && (kweb.held & (km.LCTRL | km.RCTRL)))
    return e.code === 'Space' && !(kweb.held & (km.LSHIFT | km.RSHIFT)) ? 32 : 0;
  if (e.key.length !== 1) return 0;
  const c = e.key.charCodeAt(0);
  return c >= 32 && c <= 126 ? c : 0;
}

// Every key the system gets is kept from the browser (Backspace going
// back, Tab moving the focus, Space and the arrows scrolling, the F-keys),
// except chords with the OS key, which stay the OS's and the browser's.
function kweb_keydown(e) {
  kweb_track(e);
  if (!kweb.mod || kweb.ended !== null || e.isComposing || e.metaKey) return;
  const w = kweb.wins[kweb.keys];
  const vk = kweb_vk(e);
  if (!w || vk === 0) return;
  e.preventDefault();
  kweb.mod._kweb_key(w.slot, vk, kweb_mods(e), kweb_text(e));
}

window.addEventListener('keydown', kweb_keydown, true);
window.addEventListener('keyup', kweb_track, true);

// ---- the trace ----

function kweb_trace_text() {
  if (!kweb.traced || !kweb.mod) return null;
  return kweb.mod.FS.readFile(KWEB_TRACE_FILE, {encoding: 'utf8'});
}

function kweb_save_trace() {
  const text = kweb_trace_text();
  if (text === null) return;
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], {type: 'application/json'}));
  a.download = 'kolvar6r-trace.json';
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

document.getElementById('save-trace').addEventListener('click', kweb_save_trace);

// ---- what tests and benchmarks read ----

self.kweb_debug = {
  running: () => kweb.mod !== null && kweb.ended === null,
  ended: () => kweb.ended,
  keys: () => kweb.keys,
  windows: () => kweb.wins.filter((w) => w).map((w) => {
    const r = w.el.getBoundingClientRect(), c = w.canvas.getBoundingClientRect();
    return {slot: w.slot, title: w.title, w: w.w, h: w.h, paints: w.paints,
            box: [r.left, r.top, r.width, r.height], canvas: [c.left, c.top, c.width, c.height]};
  }),
  text: (slot) => kweb.mod.UTF8ToString(kweb.mod._kweb_text(slot)),
  trace: kweb_trace_text,
};

kweb_boot();
