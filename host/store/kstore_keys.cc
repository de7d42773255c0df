// The window store's keyboard: what a key of a US keyboard types, as the
// host's translation would make it, and which key types a character.
#include <cstring>

#include "host/store/kstore.h"

namespace {

struct kst_pair {
  uint32_t vk;
  char plain;
  char shifted;
};

// Punctuation keys of a US keyboard by virtual-key code.
constexpr kst_pair kst_oem[] = {
    {186, ';', ':'},  {187, '=', '+'}, {188, ',', '<'},  {189, '-', '_'},
    {190, '.', '>'},  {191, '/', '?'}, {192, '`', '~'},  {219, '[', '{'},
    {220, '\\', '|'}, {221, ']', '}'}, {222, '\'', '"'},
};
constexpr const char* kst_shifted_digits = ")!@#$%^&*(";

// AltGr (left Ctrl with right Alt) on a German keyboard, by virtual key.
constexpr kst_pair kst_altgr[] = {
    {'Q', '@', 0}, {'7', '{', 0},  {'8', '[', 0}, {'9', ']', 0},
    {'0', '}', 0}, {219, '\\', 0}, {187, '~', 0}, {226, '|', 0},
};

uint32_t kst_plain(uint32_t vk, bool shift, bool caps) {
  if (vk >= 'A' && vk <= 'Z') return shift != caps ? vk : vk + 32;
  if (vk >= '0' && vk <= '9') return shift ? kst_shifted_digits[vk - '0'] : vk;
  switch (vk) {
  case VK_SPACE: return ' ';
  case VK_RETURN: return 13;
  case VK_BACK: return 8;
  case VK_TAB: return 9;
  case VK_ESCAPE: return 27;
  default: break;
  }
  for (const kst_pair& p : kst_oem)
    if (p.vk == vk) return static_cast<uint32_t>(shift ? p.shifted : p.plain);
  return 0;
}

uint32_t kst_altgr_char(uint32_t vk) {
  for (const kst_pair& p : kst_altgr)
    if (p.vk == vk) return static_cast<uint32_t>(p.plain);
  return 0;
}

// With Ctrl, a letter types its control character and Space (without
// Shift) a space, as the US layout's Ctrl column has it.
uint32_t kst_ctrl_char(uint32_t vk, uint32_t mods) {
  if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 1;
  return vk == VK_SPACE && (mods & (KM_LSHIFT | KM_RSHIFT)) == 0 ? ' ' : 0;
}

} // namespace

uint32_t kst_translate(uint32_t vk, uint32_t mods) {
  if ((mods & KM_LCTRL) && (mods & KM_RALT)) return kst_altgr_char(vk);
  if (mods & (KM_LALT | KM_RALT)) return 0;
  if (mods & (KM_LCTRL | KM_RCTRL)) return kst_ctrl_char(vk, mods);
  return kst_plain(vk, (mods & (KM_LSHIFT | KM_RSHIFT)) != 0, (mods & KM_CAPSLOCK) != 0);
}

int kst_char_key(char c, uint32_t* vk, uint32_t* mods) {
  *vk = 0;
  *mods = 0;
  if (c >= 'a' && c <= 'z') *vk = static_cast<uint32_t>(c - 32);
  if (c >= 'A' && c <= 'Z') *vk = static_cast<uint32_t>(c), *mods = KM_LSHIFT;
  if ((c >= '0' && c <= '9') || c == ' ') *vk = static_cast<uint32_t>(c);
  const char* d = c != 0 ? std::strchr(kst_shifted_digits, c) : nullptr;
  if (d != nullptr) *vk = static_cast<uint32_t>('0' + (d - kst_shifted_digits)), *mods = KM_LSHIFT;
  for (const kst_pair& p : kst_oem) {
    if (p.plain == c) *vk = p.vk;
    if (p.shifted == c) *vk = p.vk, *mods = KM_LSHIFT;
  }
  return *vk != 0 ? 1 : 0;
}
