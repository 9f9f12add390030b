#include "wmf/cairo_api.h"

#include <atomic>
#include <mutex>

#include "platform/shared_library.h"

namespace gifengine::wmf {

namespace {

// The run-time names of the libraries the development packages link to.
constexpr char kCairoLibrary[] = "libcairo.so.2";
constexpr char kFontconfigLibrary[] = "libfontconfig.so.1";
constexpr char kFreetypeLibrary[] = "libfreetype.so.6";

TCairoApi LoadApi() {
  TCairoApi api;
  const platform::TSharedLibrary cairo(kCairoLibrary);
  const platform::TSharedLibrary fontconfig(kFontconfigLibrary);
  const platform::TSharedLibrary freetype(kFreetypeLibrary);
#define GIFENGINE_FROM_CAIRO(name) cairo.Load(api.name, #name);
#define GIFENGINE_FROM_FONTCONFIG(name) fontconfig.Load(api.name, #name);
#define GIFENGINE_FROM_FREETYPE(name) freetype.Load(api.name, #name);
  GIFENGINE_CAIRO_FUNCTIONS(GIFENGINE_FROM_CAIRO)
  GIFENGINE_FONTCONFIG_FUNCTIONS(GIFENGINE_FROM_FONTCONFIG)
  GIFENGINE_FREETYPE_FUNCTIONS(GIFENGINE_FROM_FREETYPE)
#undef GIFENGINE_FROM_CAIRO
#undef GIFENGINE_FROM_FONTCONFIG
#undef GIFENGINE_FROM_FREETYPE
  return api;
}

}  // namespace

const TCairoApi& Cairo() {
  // The table is plain pointers, so it stays valid through static
  // destructors that release fonts. A failed load is not remembered: each
  // later metafile reports the missing library again.
  static std::mutex lock;
  static TCairoApi api;
  static std::atomic<bool> ready{false};
  if (ready.load(std::memory_order_acquire)) return api;
  std::lock_guard<std::mutex> guard(lock);
  if (!ready.load(std::memory_order_relaxed)) {
    api = LoadApi();
    ready.store(true, std::memory_order_release);
  }
  return api;
}

}  // namespace gifengine::wmf
