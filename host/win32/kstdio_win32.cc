// Standard I/O of the Windows program.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "host/khost_os.h"
#include "host/win32/kw_windows.h"

// Text goes out byte for byte as on Linux, lines ending in "\n" alone: the
// console shows them the same, and a file or pipe gets the Linux bytes. The
// program is a GUI-subsystem program, so that a double click opens no
// console; started from a terminal, it joins that terminal's console: every
// standard stream the parent did not hand over (redirected) is reopened on
// it, so messages on standard error reach the terminal.
void khost_stdio() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  bool in = GetStdHandle(STD_INPUT_HANDLE) != nullptr;
  bool out = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr;
  bool err = GetStdHandle(STD_ERROR_HANDLE) != nullptr;
  if ((in && out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!in) freopen("CONIN$", "r", stdin);
  if (!out && freopen("CONOUT$", "wb", stdout) != nullptr) _setmode(_fileno(stdout), _O_BINARY);
  if (!err && freopen("CONOUT$", "wb", stderr) != nullptr) _setmode(_fileno(stderr), _O_BINARY);
}

int khost_seek(FILE* f, int64_t at) {
  return _fseeki64(f, at, SEEK_SET);
}

FILE* khost_open_out(const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

// Files and pipes of Windows take the write whole, blocking: the ends'
// bound (khost_exit_bound) is what bounds a reader that never reads.
int32_t khost_write_some(FILE* f, const char* text, int32_t len, int32_t) {
  return std::fwrite(text, 1, size_t(len), f) == size_t(len) ? len : -1;
}
