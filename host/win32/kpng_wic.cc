// PNG encoding with the Windows Imaging Component. Any thread: COM is
// joined per call.
#include "host/khost_os.h"
#include "host/win32/kw_windows.h"
// clang-format off
#include <objbase.h>
#include <wincodec.h>
// clang-format on

const bool kpng_os_bgr = true; // the encoder's native 24-bit format

namespace {

// Null is accepted and the pointer is cleared, so cleanup can run over every interface whichever
// step failed.
template <typename T>
void kw_drop(T** p) {
  if (*p != nullptr) (*p)->Release();
  *p = nullptr;
}

// Encodes 24-bit BGR rows into a PNG in memory; the stream, or null.
IStream* kw_png_encode(const uint8_t* bgr, int32_t w, int32_t h) {
  IWICImagingFactory* fac = nullptr;
  IStream* st = nullptr;
  IWICBitmapEncoder* enc = nullptr;
  IWICBitmapFrameEncode* fr = nullptr;
  IPropertyBag2* props = nullptr;
  // SetPixelFormat writes back the format the encoder settled on; another one counts as failure,
  // because WritePixels gets the rows as they are.
  WICPixelFormatGUID fmt = GUID_WICPixelFormat24bppBGR;
  // Rows are packed without padding: a width of 5 gives 15 bytes, not 16.
  UINT stride = static_cast<UINT>(w) * 3;
  // The chain stops at the first failure, leaving later pointers null. The frame must be committed
  // before the encoder. TRUE makes the stream own its memory.
  bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IWICImagingFactory, reinterpret_cast<void**>(&fac))) &&
            SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &st)) &&
            SUCCEEDED(fac->CreateEncoder(GUID_ContainerFormatPng, nullptr, &enc)) &&
            SUCCEEDED(enc->Initialize(st, WICBitmapEncoderNoCache)) &&
            SUCCEEDED(enc->CreateNewFrame(&fr, &props)) && SUCCEEDED(fr->Initialize(props)) &&
            SUCCEEDED(fr->SetSize(static_cast<UINT>(w), static_cast<UINT>(h))) &&
            SUCCEEDED(fr->SetPixelFormat(&fmt)) && IsEqualGUID(fmt, GUID_WICPixelFormat24bppBGR) &&
            SUCCEEDED(fr->WritePixels(static_cast<UINT>(h), stride, stride * static_cast<UINT>(h),
                                      const_cast<BYTE*>(bgr))) &&
            SUCCEEDED(fr->Commit()) && SUCCEEDED(enc->Commit());
  kw_drop(&props);
  kw_drop(&fr);
  kw_drop(&enc);
  kw_drop(&fac);
  if (!ok) kw_drop(&st);
  return st;
}

} // namespace

int kpng_os_encode(FILE* f, const uint8_t* rows, int32_t w, int32_t h, const char** why) {
  // This fails on a thread already in a single-threaded apartment; encoding still goes ahead
  // there, and only a success is paired with CoUninitialize.
  HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IStream* st = kw_png_encode(rows, w, h);
  bool ok = false;
  HGLOBAL mem = nullptr;
  STATSTG info{};
  if (st != nullptr && SUCCEEDED(GetHGlobalFromStream(st, &mem)) &&
      SUCCEEDED(st->Stat(&info, STATFLAG_NONAME))) {
    // The stream's own length is used, since the memory block can be larger than the PNG.
    size_t size = static_cast<size_t>(info.cbSize.QuadPart);
    const void* bytes = GlobalLock(mem);
    ok = bytes != nullptr && fwrite(bytes, 1, size, f) == size;
    GlobalUnlock(mem);
  }
  bool encoded = st != nullptr || mem != nullptr;
  // Releasing the stream frees mem too, and must come before COM is left.
  kw_drop(&st);
  if (SUCCEEDED(co)) CoUninitialize();
  if (ok) return 0;
  // After a failed write *why stays as the caller set it.
  if (!encoded) *why = "the PNG encoder failed";
  return -1;
}
