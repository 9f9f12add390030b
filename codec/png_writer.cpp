/*
 * Turns a bitmap or an RGBA picture into a PNG stream in memory. The pixels are first gathered
 * into a PngPlan: palette entries and packed indices when the picture has at most 256 distinct
 * values, direct samples otherwise. Compress then has libpng write that same plan once for each
 * filter and strategy choice and returns the shortest stream. libpng sends its bytes to WriteData
 * and its errors to OnError, which jumps back into WritePlan; Compress turns the failure into an
 * exception once no libpng frame is left on the stack.
 */
#include "codec/png_writer.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <new>

#include "picture/bit_packing.h"
#include "picture/bitmap.h"
#include "platform/buffers.h"
#include "platform/exceptions.h"

namespace gifengine::codec {

namespace {

// What one PNG holds, laid out as libpng takes it.
struct PngPlan {
  uint32_t Width = 0;
  uint32_t Height = 0;
  // These defaults suit an indexed plan, which lowers BitDepth to fit its palette. A direct plan
  // replaces ColorType and keeps the depth of 8.
  int ColorType = PNG_COLOR_TYPE_PALETTE;
  int BitDepth = 8;
  std::array<png_color, 256> Palette{};
  int PaletteCount = 0;
  // One alpha per palette entry, in palette order. PNG takes entries past the end of tRNS as
  // opaque, so only the first AlphaCount of them are handed to libpng.
  std::array<png_byte, 256> Alpha{};
  int AlphaCount = 0;         // tRNS entries; 0 for none
  std::vector<uint8_t> Rows;  // packed rows, top first
  // The distance from one row to the next in Rows; Compress builds its row pointers from it, so it
  // must match the way Rows was filled.
  size_t RowBytes = 0;
};

// Reaches WriteData through libpng's io pointer. Output is borrowed from Compress and must outlive
// the write.
struct WriteJob {
  std::vector<uint8_t>* Output = nullptr;
  bool OutOfMemory = false;
};

void WriteData(png_structp png, png_bytep data, size_t count) {
  auto* job = static_cast<WriteJob*>(png_get_io_ptr(png));
  // A C++ exception must not travel through libpng's C frames, so a failed insert becomes a libpng
  // error. The flag is what lets Compress tell it from other failures, as OnError drops the
  // message.
  try {
    job->Output->insert(job->Output->end(), data, data + count);
  } catch (...) {
    job->OutOfMemory = true;
    png_error(png, "out of memory");
  }
}

// Nothing to flush in memory, but the function is still needed: given null, libpng installs its
// own flush, which takes the io pointer for a FILE.
void FlushData(png_structp) {}

// libpng requires that an error handler does not return. The jump lands on the setjmp in
// WritePlan, which then returns false.
void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Owns the two libpng structs of one write. Creation can leave either pointer null, which the user
// must check; the destructor copes with both cases. It lives in Compress, outside the function
// that is jumped into, so its destructor runs normally after an error.
struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriter() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
};

// Everything between setjmp and the end keeps no locals with destructors:
// libpng leaves through longjmp.
bool WritePlan(png_structp png, png_infop info, const PngPlan& plan, png_bytep* rows, int filters,
               int strategy, WriteJob* job) {
  // Has to come before the calls below, since each may end in OnError, which needs a filled jump
  // buffer.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, job, WriteData, FlushData);
  // The header goes first: libpng checks the palette length against the colour type and bit depth
  // set here.
  png_set_IHDR(png, info, plan.Width, plan.Height, plan.BitDepth, plan.ColorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (plan.ColorType == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(png, info, plan.Palette.data(), plan.PaletteCount);
  if (plan.AlphaCount > 0) png_set_tRNS(png, info, plan.Alpha.data(), plan.AlphaCount, nullptr);
  // Compression and filter settings only count if they are made before the image data is written.
  png_set_compression_level(png, 9);
  png_set_compression_mem_level(png, 9);
  png_set_compression_strategy(png, strategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

// Writes the plan with each filter choice and keeps the smallest: no
// filtering usually wins for indexed pictures, libpng's adaptive choice per
// row for photographs.
std::vector<uint8_t> Compress(const PngPlan& plan) {
  std::vector<png_bytep> rows;
  platform::Allocating([&] { rows.resize(plan.Height); });
  // libpng's row pointers are not const, but writing only reads the rows, so the same plan can
  // serve every choice.
  for (size_t y = 0; y < rows.size(); ++y)
    rows[y] = const_cast<png_bytep>(plan.Rows.data() + y * plan.RowBytes);
  const bool indexed = plan.ColorType == PNG_COLOR_TYPE_PALETTE || plan.BitDepth < 8;
  struct Choice {
    int filters;
    int strategy;
  };
  // Z_DEFAULT_STRATEGY is 0, Z_FILTERED 1 (zlib.h is libpng's business).
  constexpr std::array<Choice, 3> kIndexed{
      {{PNG_FILTER_NONE, 0}, {PNG_ALL_FILTERS, 0}, {PNG_ALL_FILTERS, 1}}};
  constexpr std::array<Choice, 2> kDirect{{{PNG_ALL_FILTERS, 1}, {PNG_ALL_FILTERS, 0}}};
  const std::span<const Choice> choices =
      indexed ? std::span<const Choice>(kIndexed) : std::span<const Choice>(kDirect);
  std::vector<uint8_t> best;
  for (const Choice& choice : choices) {
    std::vector<uint8_t> output;
    WriteJob job;
    job.Output = &output;
    // A libpng write struct produces one stream, so each choice gets a fresh one.
    PngWriter writer;
    if (writer.png == nullptr || writer.info == nullptr) platform::RaiseOutOfMemory();
    if (!WritePlan(writer.png, writer.info, plan, rows.data(), choice.filters, choice.strategy,
                   &job)) {
      if (job.OutOfMemory) platform::RaiseOutOfMemory();
      throw platform::EInvalidGraphic("PNG image could not be written");
    }
    // The first stream is always taken, a later one only when strictly shorter: sizes of 900, 850
    // and 850 keep the second.
    if (best.empty() || output.size() < best.size()) best = std::move(output);
  }
  return best;
}

// The least bit depth PNG allows for a palette of this size. There is no depth of 3, so 5 colours
// take 4 bits.
int DepthFor(int colors) {
  if (colors <= 2) return 1;
  if (colors <= 4) return 2;
  if (colors <= 16) return 4;
  return 8;
}

// Fills plan.Rows from one index per pixel, packed at plan.BitDepth.
template <class IndexAt>
void PackIndices(PngPlan& plan, IndexAt&& indexAt) {
  const size_t width = plan.Width;
  // Rounded up to whole bytes, as each PNG row starts on a byte: 9 pixels of 1 bit take (9 + 7) /
  // 8 = 2 bytes. Width, Height and BitDepth must be set before the call.
  plan.RowBytes = (width * static_cast<size_t>(plan.BitDepth) + 7) / 8;
  platform::Allocating([&] { plan.Rows.assign(plan.RowBytes * plan.Height, 0); });
  const int depth = plan.BitDepth;
  for (uint32_t y = 0; y < plan.Height; ++y) {
    uint8_t* row = plan.Rows.data() + y * plan.RowBytes;
    for (size_t x = 0; x < width; ++x) {
      const unsigned index = indexAt(static_cast<int>(x), static_cast<int>(y));
      picture::OrPacked(row, x, static_cast<unsigned>(depth), index);
    }
  }
}

// Up to 256 distinct 32-bit values, found with an open-addressed table.
class ValueIndex {
 public:
  // Gives the value's number, in order of first appearance from 0, adding it when it is new.
  // Returns -1 for a new value once 256 are held; those already known are still found.
  int IndexOf(uint32_t value) {
    // The product wraps at 32 bits and its top 9 bits pick one of the 512 slots: value 1 lands in
    // slot 316, value 2 in slot 120.
    size_t slot = (value * 2654435761u) >> 23;
    while (used_[slot]) {
      if (keys_[slot] == value) return values_[slot];
      // Steps to the next slot, from 511 back to 0. At most 256 of the 512 slots are ever used, so
      // the search always meets a free one and ends.
      slot = (slot + 1) & (kSlots - 1);
    }
    if (count_ == 256) return -1;
    used_[slot] = true;
    keys_[slot] = value;
    values_[slot] = static_cast<uint16_t>(count_);
    found_[static_cast<size_t>(count_)] = value;
    return count_++;
  }
  int Count() const { return count_; }
  uint32_t Value(int index) const { return found_[static_cast<size_t>(index)]; }

 private:
  static constexpr size_t kSlots = 512;
  std::array<bool, kSlots> used_{};
  std::array<uint32_t, kSlots> keys_{};
  std::array<uint16_t, kSlots> values_{};
  std::array<uint32_t, 256> found_{};
  int count_ = 0;
};

// Red, green, blue, alpha as one word (red in the low byte); a clear pixel is
// transparent black.
template <class PixelAt>
std::vector<uint8_t> CompressPixels(int width, int height, PixelAt&& pixelAt) {
  // pixelAt is called again for each pixel when the rows are filled, so it must give the same
  // value for the same place every time.
  PngPlan plan;
  plan.Width = static_cast<uint32_t>(width);
  plan.Height = static_cast<uint32_t>(height);
  ValueIndex values;
  bool few = true, anyAlpha = false;
  for (int y = 0; y < height && few; ++y) {
    for (int x = 0; x < width && few; ++x) {
      const uint32_t v = pixelAt(x, y);
      anyAlpha = anyAlpha || (v >> 24) != 0xFF;
      few = values.IndexOf(v) >= 0;
    }
  }
  if (few) {
    // Clear entries first, so that tRNS is as short as it can be.
    std::array<int, 256> order{};
    int n = 0;
    // The first pass takes the values that are not fully opaque, the second the opaque ones. With
    // values opaque, clear, opaque, order becomes 1, 0, 2, and remap sends value 1 to entry 0 and
    // value 0 to entry 1.
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < values.Count(); ++i)
        if (((values.Value(i) >> 24) != 0xFF) == (pass == 0)) order[static_cast<size_t>(n++)] = i;
    std::array<uint8_t, 256> remap{};
    for (int i = 0; i < n; ++i) {
      const int from = order[static_cast<size_t>(i)];
      const uint32_t v = values.Value(from);
      remap[static_cast<size_t>(from)] = static_cast<uint8_t>(i);
      plan.Palette[static_cast<size_t>(i)] = {
          static_cast<png_byte>(v), static_cast<png_byte>(v >> 8), static_cast<png_byte>(v >> 16)};
      plan.Alpha[static_cast<size_t>(i)] = static_cast<png_byte>(v >> 24);
      // Ends one past the last entry that is not opaque. Those entries come first, so this is also
      // how many there are.
      if ((v >> 24) != 0xFF) plan.AlphaCount = i + 1;
    }
    plan.PaletteCount = n;
    plan.BitDepth = DepthFor(n);
    // Every pixel's value was entered by the scan above, so IndexOf only looks up here and cannot
    // give -1.
    PackIndices(plan, [&](int x, int y) {
      return remap[static_cast<size_t>(values.IndexOf(pixelAt(x, y)))];
    });
    return Compress(plan);
  }
  const size_t channels = anyAlpha ? 4 : 3;
  plan.ColorType = anyAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  plan.RowBytes = static_cast<size_t>(width) * channels;
  platform::Allocating([&] { plan.Rows.resize(plan.RowBytes * static_cast<size_t>(height)); });
  for (int y = 0; y < height; ++y) {
    uint8_t* out = plan.Rows.data() + static_cast<size_t>(y) * plan.RowBytes;
    for (int x = 0; x < width; ++x, out += channels) {
      const uint32_t v = pixelAt(x, y);
      // The lowest byte goes out first, which gives PNG's order of red, green, blue, alpha:
      // 0xFF332211 is written as 11 22 33, then FF when there are four channels.
      for (size_t c = 0; c < channels; ++c) out[c] = static_cast<uint8_t>(v >> (8 * c));
    }
  }
  return Compress(plan);
}

// Gives all fully clear pixels one value, whatever colour they carry: 0x00FFFFFF and 0x000000FF
// both become 0. Partly clear pixels keep their colour.
uint32_t Clear(uint32_t v) {
  return (v >> 24) == 0 ? 0 : v;
}

}  // namespace

std::vector<uint8_t> CompressBitmapToPng(const picture::TBitmap& bitmap, int transparentIndex) {
  const int width = bitmap.Width(), height = bitmap.Height();
  if (width <= 0 || height <= 0) return {};
  const int bits = bitmap.BitsPerPixel();
  if (bits == 1 || bits == 4 || bits == 8) {
    auto indexAt = [&](int x, int y) -> unsigned {
      const uint8_t* row = bitmap.ScanLine(y).data();
      if (bits == 8) return row[x];
      if (bits == 4) return picture::GetPacked(row, static_cast<size_t>(x), 4);
      return picture::GetPacked(row, static_cast<size_t>(x), 1);
    };
    // Only the entries the picture uses are written, each colour once, the
    // transparent entry first so that tRNS is one byte: the pixels are the
    // same, the palette and the data smaller.
    std::array<bool, 256> used{};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) used[indexAt(x, y)] = true;
    const auto table = bitmap.ColorTable();
    // An index past the table shows black, as the bitmap's readers take it.
    auto colorOf = [&](size_t i) -> uint32_t {
      return i < table.size() ? uint32_t{table[i].Red} | uint32_t{table[i].Green} << 8 |
                                    uint32_t{table[i].Blue} << 16
                              : 0;
    };
    PngPlan plan;
    plan.Width = static_cast<uint32_t>(width);
    plan.Height = static_cast<uint32_t>(height);
    std::array<uint8_t, 256> remap{};
    ValueIndex colors;
    // Runs before the other entries are numbered, so the transparent entry gets number 0, where
    // Alpha[0] expects it. An index that no pixel uses adds neither an entry nor a tRNS chunk.
    if (transparentIndex >= 0 && transparentIndex < 256 &&
        used[static_cast<size_t>(transparentIndex)]) {
      // A value no opaque colour has: the clear entry stays apart.
      remap[static_cast<size_t>(transparentIndex)] = static_cast<uint8_t>(
          colors.IndexOf(colorOf(static_cast<size_t>(transparentIndex)) | 0x01000000u));
      plan.Alpha[0] = 0;
      plan.AlphaCount = 1;
    }
    // Indices of equal colour share one entry. With index 5 transparent and 2 and 7 both white, 5
    // maps to 0 and 2 and 7 to 1, so three indices need one bit per pixel. At most 256 indices
    // exist, so the table cannot overflow.
    for (size_t i = 0; i < 256; ++i) {
      if (used[i] && static_cast<int>(i) != transparentIndex)
        remap[i] = static_cast<uint8_t>(colors.IndexOf(colorOf(i)));
    }
    plan.PaletteCount = colors.Count();
    for (int i = 0; i < colors.Count(); ++i) {
      const uint32_t c = colors.Value(i);
      plan.Palette[static_cast<size_t>(i)] = {
          static_cast<png_byte>(c), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c >> 16)};
    }
    plan.BitDepth = DepthFor(plan.PaletteCount);
    PackIndices(plan, [&](int x, int y) { return remap[indexAt(x, y)]; });
    return Compress(plan);
  }
  // Pixels lie in memory as blue, green, red. A fourth byte in 32-bit rows is not read: the pixel
  // is written opaque, and transparentIndex plays no part at these depths.
  if (bits == 24 || bits == 32) {
    return CompressPixels(width, height, [&](int x, int y) {
      const uint8_t* p = bitmap.ScanLine(y).data() + static_cast<size_t>(x) * (bits / 8);
      return uint32_t{p[2]} | uint32_t{p[1]} << 8 | uint32_t{p[0]} << 16 | 0xFF000000u;
    });
  }
  return CompressPixels(width, height, [&](int x, int y) {
    const picture::TColor c = bitmap.PixelColor(x, y);
    // Drops the colour's high byte and puts full alpha there, as CompressPixels reads that byte as
    // alpha.
    return (c & 0x00FFFFFF) | 0xFF000000u;
  });
}

std::vector<uint8_t> CompressRgbaToPng(int width, int height, std::span<const uint8_t> rgba) {
  if (width <= 0 || height <= 0) return {};
  // Refuses a buffer too short for the picture before any pixel is read: 3 by 2 pixels need 24
  // bytes. Bytes beyond that are ignored.
  if (rgba.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
    throw platform::EInvalidGraphic("PNG image could not be written");
  return CompressPixels(width, height, [&](int x, int y) {
    const uint8_t* p =
        rgba.data() +
        (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return Clear(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                 uint32_t{p[3]} << 24);
  });
}

}  // namespace gifengine::codec
