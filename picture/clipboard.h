// The clipboard: an in-process stand-in for the system's. Formats are
// registered by name and get a number; the clipboard holds bytes for any
// number of registered formats, plus one bitmap with its palette (the
// predefined CF_BITMAP and CF_PALETTE formats). A write replaces the whole
// content at once, as opening, emptying, filling and closing the system's
// clipboard does; every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "picture/bitmap.h"
#include "picture/palette.h"

namespace gifengine::picture {

using TClipboardFormat = uint32_t;

// The predefined formats. Registered formats are numbered from
// kFirstRegisteredFormat up, so the two ranges never meet.
inline constexpr TClipboardFormat CF_BITMAP = 2;
inline constexpr TClipboardFormat CF_PALETTE = 9;
inline constexpr TClipboardFormat kFirstRegisteredFormat = 0xC000;

// What one format holds: bytes for registered formats, the bitmap (a copy
// sharing pixels with the clipboard's) for CF_BITMAP.
struct TClipboardData {
  std::vector<uint8_t> Bytes;
  std::unique_ptr<TBitmap> Bitmap;
};

// A whole clipboard content, as written or read in one step.
struct TClipboardContents {
  std::map<TClipboardFormat, std::vector<uint8_t>> Data;  // registered formats only
  std::unique_ptr<TBitmap> Bitmap;                        // CF_BITMAP, or none
  HPALETTE Palette;                                       // CF_PALETTE, or none
};

class TClipboard {
 public:
  // Bytes the clipboard holds at most (all formats together) unless changed.
  static constexpr size_t kDefaultCapacity = size_t{256} << 20;

  // The number of the named format, registering it the first time. Names
  // compare without regard to ASCII case. An empty name registers nothing
  // and gives 0.
  TClipboardFormat RegisterFormat(std::string_view name);
  // The number of a registered name, or 0.
  TClipboardFormat FindFormat(std::string_view name) const;
  // The name a format was registered under, or "" (also for the predefined
  // formats).
  std::string FormatName(TClipboardFormat format) const;

  // Replaces the whole content. Refused (false, the content stays as it
  // was) when bytes are given for a format that is not registered, or when
  // the bytes exceed Capacity.
  bool SetContents(TClipboardContents contents);
  // A copy of the whole content.
  TClipboardContents Contents() const;
  void Clear();

  // Whether the format is on the clipboard now.
  bool HasFormat(TClipboardFormat format) const;
  // The formats on the clipboard, in ascending order.
  std::vector<TClipboardFormat> Formats() const;
  // A copy of what one format holds; nothing when it is absent.
  std::optional<TClipboardData> GetData(TClipboardFormat format) const;
  std::unique_ptr<TBitmap> GetBitmap() const;
  HPALETTE GetPalette() const;

  size_t Capacity() const;
  void SetCapacity(size_t bytes);

 private:
  mutable std::mutex lock_;
  std::vector<std::string> names_;  // index i is format kFirstRegisteredFormat + i
  std::map<TClipboardFormat, std::vector<uint8_t>> data_;
  std::unique_ptr<TBitmap> bitmap_;
  HPALETTE palette_;
  size_t capacity_ = kDefaultCapacity;
};

// The process-wide clipboard.
TClipboard& Clipboard();

}  // namespace gifengine::picture
