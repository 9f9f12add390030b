// TBitmap, the platform's raster picture: a device-dependent (32 bits per
// pixel, blue, green, red, unused) or device-independent bitmap of 1 to 32
// bits per pixel with, up to 8 bits, a colour table. Rows are addressed from
// the top (row 0 is the top row) whatever order they have in memory, and are
// padded to 4 bytes as in a BMP file.
//
// Copies share their pixels until one of them is changed, so handing a
// bitmap on (a frame's rendering to the document, the document's bitmap to a
// writer) costs no pixel copy. A bitmap object is used by one thread at a
// time; copies sharing pixels may live on different threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "picture/graphic.h"
#include "picture/palette.h"
#include "platform/limits.h"
#include "platform/stream.h"

namespace gifengine::picture {

enum TPixelFormat : uint8_t {
  pfDevice = 0,  // device-dependent: 32 bits, blue, green, red, unused
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,  // 16 bits, 5-5-5
  pf16bit,  // 16 bits, 5-6-5
  pf24bit,
  pf32bit,  // blue, green, red, unused
  pfCustom  // anything else a file can hold (2 bits, other bit-field masks)
};

enum TBitmapHandleType : uint8_t { bmDIB = 0, bmDDB = 1 };

// A colour table entry of a device-independent bitmap.
struct TRGBQuad {
  uint8_t Blue = 0;
  uint8_t Green = 0;
  uint8_t Red = 0;
  uint8_t Reserved = 0;
  bool operator==(const TRGBQuad&) const = default;
};
static_assert(sizeof(TRGBQuad) == 4, "colour tables are written as they sit in memory");

// How the pixels of one row are packed. Masks are used for 16 and 32 bits
// only and are always filled in for them (the 5-5-5 and 8-8-8 defaults when a
// file gives none); they are 0 for the other depths.
struct TPixelLayout {
  int BitCount = 32;  // 1, 2, 4, 8, 16, 24 or 32
  uint32_t RedMask = 0x00FF0000;
  uint32_t GreenMask = 0x0000FF00;
  uint32_t BlueMask = 0x000000FF;
  bool operator==(const TPixelLayout&) const = default;
  bool Indexed() const { return BitCount <= 8; }
};

// The layout a pixel format stands for (pfDevice: 32 bits; pfCustom has no
// layout of its own and gives the 32-bit one).
TPixelLayout LayoutOfFormat(TPixelFormat format);
// The format name of a device-independent layout.
TPixelFormat FormatOfLayout(const TPixelLayout& layout);

// Bitmaps larger than PixelLimit() (platform/limits.h) are refused with
// "Image exceeds maximum size", so a small file cannot claim gigabytes.
inline constexpr int64_t kMaxBitmapPixels = platform::kDefaultPixelLimit;

// Bytes of one row of width pixels at bitCount bits, padded to 4 bytes.
int64_t DIBRowBytes(int64_t width, int bitCount);

// Everything but the pixels of a device-independent bitmap handed over whole
// (by the BMP reader and by the engine's DIB writer).
struct TDIBDescription {
  int Width = 0;         // > 0
  int Height = 0;        // > 0
  bool BottomUp = true;  // the last image row is stored first
  TPixelLayout Layout;
  std::span<const TRGBQuad> ColorTable;  // indexed layouts: at most 2^BitCount entries used
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ImportantColors = 0;
};

class TCanvas;
struct TBitmapImage;

class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  const char* ClassName() const override { return "TBitmap"; }

  // From another TBitmap: a copy (pixels shared until either changes). From
  // none: the bitmap becomes empty. Anything else is asked to copy itself.
  void Assign(const TPersistent* source) override;

  // Reads a BMP file image; an empty stream gives an empty bitmap. Damaged
  // or unsupported files raise EInvalidGraphic "Bitmap image is not valid".
  void LoadFromStream(platform::TStream& stream) override;
  // Writes the bitmap as a BMP file image (nothing for an empty bitmap).
  void SaveToStream(platform::TStream& stream) override { WriteBmp(stream); }
  void WriteBmp(platform::TStream& stream) const;
  // Stretches the bitmap into the rectangle with the canvas's copy mode.
  void Draw(TCanvas& canvas, const TRect& rect) const override;

  bool IsEmpty() const override;
  int Width() const override;
  int Height() const override;
  // Resizing keeps the pixels of the common top-left area and fills the new
  // area with white. Sizes above kMaxBitmapPixels (or negative) raise
  // EInvalidGraphicOperation "Image exceeds maximum size"; a failed
  // allocation raises EOutOfMemory. The bitmap is unchanged after an error.
  void SetWidth(int width);
  void SetHeight(int height);
  void SetSize(int width, int height);

  // Setting a format converts the pixels in place. Indexed targets take the
  // bitmap's palette as colour table when it fits, else a default table for
  // the depth (black and white, the 16 VGA colours, the halftone palette),
  // and every colour goes to its nearest entry. pfCustom cannot be set.
  TPixelFormat PixelFormat() const;
  void SetPixelFormat(TPixelFormat format);
  TBitmapHandleType HandleType() const;
  void SetHandleType(TBitmapHandleType type);
  const TPixelLayout& Layout() const;
  int BitsPerPixel() const { return Layout().BitCount; }
  // Bytes per row, padding included.
  size_t RowBytes() const;

  // Row y, 0 the top row, RowBytes() long. Valid until the bitmap is next
  // changed or freed. Out of range (or an empty bitmap) raises
  // EInvalidGraphicOperation "Scan line index out of range".
  std::span<uint8_t> ScanLine(int y);
  std::span<const uint8_t> ScanLine(int y) const;

  // The colour table (indexed layouts only; empty otherwise).
  std::span<const TRGBQuad> ColorTable() const;
  // Replaces the colour table of an indexed bitmap; pixel values stay.
  void SetColorTable(std::span<const TRGBQuad> table);

  // An indexed bitmap's palette is its colour table (the handle is made once
  // and kept while the table stays); other bitmaps hold whatever palette was
  // set, possibly none. Setting a palette on an indexed bitmap replaces its
  // colour table by the palette's first entries.
  HPALETTE Palette() const;
  void SetPalette(HPALETTE palette);

  // The colour of one pixel (0x00BBGGRR); out of range gives 0.
  TColor PixelColor(int x, int y) const;

  TCanvas& Canvas();

  // Takes over a whole device-independent bitmap: its description and its
  // pixel rows (at least DIBRowBytes(width, bits) x height bytes). The rows
  // may stay shared with their maker (a frame's index rows): the bitmap then
  // copies them before its first write, and the maker must do the same. Raises
  // EInvalidGraphic "Bitmap image is not valid" when the description does not
  // hold together, and the size errors of SetSize.
  void AdoptDIB(const TDIBDescription& description, std::shared_ptr<uint8_t[]> pixels,
                size_t pixelBytes);

  // The pixel rows themselves when they are 8-bit rows stored top row first
  // without padding (a width that is a multiple of 4) and none was handed
  // out for writing; else none. They stay shared: the bitmap copies them
  // before it writes, and so must whoever takes them.
  std::shared_ptr<uint8_t[]> SharedRows() const;

  // Gives the memory of rows first .. first + count - 1 back to the system,
  // for a reader that uses the bitmap up row by row: those rows then read as
  // 0. Only a bitmap that alone holds its pixels, none of them handed out
  // for writing, does so; any other keeps its rows.
  void DiscardRows(int first, int count);

  int32_t XPelsPerMeter() const;
  int32_t YPelsPerMeter() const;
  uint32_t ImportantColors() const;

 private:
  friend class TCanvas;
  // Gives this bitmap its own pixels before they are written.
  TBitmapImage& MutableImage();
  void Reallocate(int width, int height);
  void ConvertLayout(const TPixelLayout& layout, bool deviceDependent);
  bool Indexed() const;
  void SetTable(std::span<const TRGBQuad> table);
  // The table a bitmap of bitCount bits gets when it has none that fits.
  void SetDefaultTable(int bitCount);

  std::shared_ptr<TBitmapImage> image_;  // never null
  bool deviceDependent_ = true;
  std::array<TRGBQuad, 256> table_{};  // indexed layouts: the colour table
  int tableCount_ = 0;
  int32_t xPelsPerMeter_ = 0;
  int32_t yPelsPerMeter_ = 0;
  uint32_t importantColors_ = 0;
  HPALETTE palette_;               // the palette of a bitmap that is not indexed
  mutable HPALETTE tablePalette_;  // made from the colour table on demand
  std::unique_ptr<TCanvas> canvas_;
};

// A 1-bit bitmap with the colour table black, white, built from packed rows
// of rowBytes bytes each whose leftmost pixel is the most significant bit (the
// layout of a monochrome mask). Bit 1 is white.
std::unique_ptr<TBitmap> CreateMonochromeBitmap(int width, int height,
                                                std::span<const uint8_t> bits, size_t rowBytes);

}  // namespace gifengine::picture
