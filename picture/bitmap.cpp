/*
 * Keeps a bitmap's pixels in a reference-counted image, with its colours in a table or palette
 * beside it, and resizes, converts, shares and reads them. Assigning a bitmap normally shares the
 * image; asking for a writable row first makes a private copy if anyone else holds it. Resizing
 * and format changes build a whole new image and swap it in, so other holders of the old one see
 * no change. Pixels from elsewhere enter through AdoptDIB, which takes the block without copying.
 * While the bitmap is indexed its table gives the colours and tablePalette_ is a cached palette
 * form of it; otherwise palette_ is carried along.
 */
#include "picture/bitmap.h"

#include "platform/limits.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "picture/bitmap_image.h"
#include "picture/canvas.h"
#include "picture/picture_messages.h"
#include "picture/pixel_codec.h"
#include "picture/system_palettes.h"
#include "platform/buffers.h"
#include "platform/exceptions.h"

namespace gifengine::picture {

namespace {

// FormatOfLayout tells pf15bit from pf16bit by these masks alone, as both have 16 bits. AdoptDIB
// also falls back on kLayout555 and kLayout888 when a DIB's masks are all 0.
constexpr TPixelLayout kLayout555{16, 0x7C00, 0x03E0, 0x001F};
constexpr TPixelLayout kLayout565{16, 0xF800, 0x07E0, 0x001F};
constexpr TPixelLayout kLayout888{32, 0x00FF0000, 0x0000FF00, 0x000000FF};
// A layout without colour masks. It also serves 24-bit pixels: AdoptDIB zeroes their masks too, so
// both routes give the same fields.
constexpr TPixelLayout IndexedLayout(int bitCount) {
  return {bitCount, 0, 0, 0};
}
constexpr TBGRValue kWhite = MakeBGR(255, 255, 255);

TRGBQuad EntryToQuad(const TPaletteEntry& e) {
  return {e.Blue, e.Green, e.Red, 0};
}

[[noreturn]] void RaiseScanLineRange() {
  throw platform::EInvalidGraphicOperation("Scan line index out of range");
}
[[noreturn]] void RaiseInvalidBitmap() {
  throw platform::EInvalidGraphic(kBitmapNotValid);
}

// Copies the first count pixels of a row into another row of the same layout.
void CopyPixels(const uint8_t* source, uint8_t* target, int count, int bitCount) {
  // Whole bytes go by memcpy, and only the pixels of a last partial byte one at a time. 13 pixels
  // of 1 bit: 13 / 8 = 1 byte is copied and the loop starts at pixel 8. Copying the partial byte
  // whole would overwrite target pixels past count, which in Reallocate are the white fill.
  const size_t bits = static_cast<size_t>(count) * static_cast<size_t>(bitCount);
  std::memcpy(target, source, bits / 8);
  for (int x = static_cast<int>(bits / 8 * 8 / static_cast<size_t>(bitCount)); x < count; ++x)
    WriteRawPixel(target, x, bitCount, ReadRawPixel(source, x, bitCount));
}

// Only the first row in memory is filled pixel by pixel; the others are copies of it, so the row
// direction does not matter. That row is zeroed first because its padding is copied along.
void FillImage(TBitmapImage& image, uint32_t raw) {
  if (!image.HasPixels()) return;
  uint8_t* first = image.Bits.get();
  std::memset(first, 0, image.Stride);
  FillRawPixels(first, 0, image.Width, image.Layout.BitCount, raw);
  for (int y = 1; y < image.Height; ++y)
    std::memcpy(first + image.Stride * static_cast<size_t>(y), first, image.Stride);
}

// Exposed is not carried over: nobody has yet been handed the clone's rows.
std::shared_ptr<TBitmapImage> CloneImage(const TBitmapImage& source) {
  auto image = std::make_shared<TBitmapImage>();
  image->Width = source.Width;
  image->Height = source.Height;
  image->Layout = source.Layout;
  image->BottomUp = source.BottomUp;
  image->Stride = source.Stride;
  if (source.HasPixels()) {
    const size_t bytes = source.Stride * static_cast<size_t>(source.Height);
    image->Bits = AllocatePixelBlock(bytes);
    std::memcpy(image->Bits.get(), source.Bits.get(), bytes);
  }
  return image;
}

// The colour table of a new indexed bitmap that has no palette to take one
// from: black and white, four grays, the 16 VGA colours, or the halftone
// palette. Returns the entry count.
int StandardTable(int bitCount, std::array<TRGBQuad, 256>& table) {
  table = {};
  int count = 0;
  switch (bitCount) {
    case 1:
      table[1] = {255, 255, 255, 0};
      return 2;
    case 2:
      table[1] = {128, 128, 128, 0};
      table[2] = {192, 192, 192, 0};
      table[3] = {255, 255, 255, 0};
      return 4;
    case 4:
      for (const TPaletteEntry& e : VgaPaletteEntries())
        table[static_cast<size_t>(count++)] = EntryToQuad(e);
      return count;
    default:
      for (const TPaletteEntry& e : HalftonePaletteEntries())
        table[static_cast<size_t>(count++)] = EntryToQuad(e);
      return count;
  }
}

std::vector<TBGRValue> RowBuffer(int width) {
  return platform::Buffer<TBGRValue>(static_cast<size_t>(width));
}

}  // namespace

// Formats without a case here, pfDevice among them, get the 32-bit layout. SetHandleType depends
// on that when it turns a device bitmap into a DIB by dropping the flag alone.
TPixelLayout LayoutOfFormat(TPixelFormat format) {
  switch (format) {
    case pf1bit:
      return IndexedLayout(1);
    case pf4bit:
      return IndexedLayout(4);
    case pf8bit:
      return IndexedLayout(8);
    case pf15bit:
      return kLayout555;
    case pf16bit:
      return kLayout565;
    case pf24bit:
      return IndexedLayout(24);
    default:
      return kLayout888;
  }
}

// A 16 or 32 bit layout has a format of its own only when its masks match exactly. 2-bit pixels,
// which AdoptDIB accepts, read as pfCustom, a value SetPixelFormat refuses.
TPixelFormat FormatOfLayout(const TPixelLayout& layout) {
  switch (layout.BitCount) {
    case 1:
      return pf1bit;
    case 4:
      return pf4bit;
    case 8:
      return pf8bit;
    case 24:
      return pf24bit;
    case 16:
      return layout == kLayout555 ? pf15bit : layout == kLayout565 ? pf16bit : pfCustom;
    case 32:
      return layout == kLayout888 ? pf32bit : pfCustom;
    default:
      return pfCustom;
  }
}

// Rounds the row up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// units, so 16 bytes.
int64_t DIBRowBytes(int64_t width, int bitCount) {
  return (width * bitCount + 31) / 32 * 4;
}

// Zero sizes pass. Each side is tested for being negative because two negative sides would
// multiply to a positive area.
void CheckBitmapSize(int64_t width, int64_t height) {
  if (width < 0 || height < 0 || width * height > platform::PixelLimit())
    throw platform::EInvalidGraphicOperation("Image exceeds maximum size");
}

platform::PixelBlock AllocatePixelBlock(size_t bytes) {
  return platform::AllocateZeroedPixels(bytes);
}

std::shared_ptr<TBitmapImage> MakeImage(int width, int height, const TPixelLayout& layout) {
  CheckBitmapSize(width, height);
  auto image = std::make_shared<TBitmapImage>();
  image->Width = width;
  image->Height = height;
  image->Layout = layout;
  image->Stride = static_cast<size_t>(DIBRowBytes(width, layout.BitCount));
  if (width > 0 && height > 0) {
    const size_t bytes = image->Stride * static_cast<size_t>(height);
    // All 0, the row padding included (it reaches files); pages nobody
    // writes cost nothing.
    image->Bits = AllocatePixelBlock(bytes);
  }
  return image;
}

TBitmap::TBitmap() : image_(std::make_shared<TBitmapImage>()) {}

TBitmap::~TBitmap() = default;

bool TBitmap::Indexed() const {
  return !deviceDependent_ && image_->Layout.Indexed();
}

// Entries past the depth's capacity are dropped: a 4-bit bitmap keeps 16 of 20. The cached palette
// is reset so that Palette() builds one from the new entries.
void TBitmap::SetTable(std::span<const TRGBQuad> table) {
  const size_t capacity = size_t{1} << std::min(image_->Layout.BitCount, 8);
  tableCount_ = static_cast<int>(std::min(table.size(), capacity));
  std::copy_n(table.begin(), tableCount_, table_.begin());
  tablePalette_ = nullptr;
}

void TBitmap::Assign(const TPersistent* source) {
  if (source == this) return;
  if (source == nullptr) {
    // A null source empties the bitmap but keeps its layout, device flag and colour table.
    auto empty = std::make_shared<TBitmapImage>();
    empty->Layout = image_->Layout;
    image_ = std::move(empty);
    palette_ = nullptr;
    NotifyChange();
    return;
  }
  if (const auto* other = dynamic_cast<const TBitmap*>(source)) {
    // An exposed image must be cloned: a write through a span already handed out does not pass
    // MutableImage and would show in both bitmaps.
    image_ = other->image_->Exposed ? CloneImage(*other->image_) : other->image_;
    deviceDependent_ = other->deviceDependent_;
    table_ = other->table_;
    tableCount_ = other->tableCount_;
    palette_ = other->palette_;
    tablePalette_ = other->tablePalette_;
    xPelsPerMeter_ = other->xPelsPerMeter_;
    yPelsPerMeter_ = other->yPelsPerMeter_;
    importantColors_ = other->importantColors_;
    Transparent = other->Transparent;
    NotifyChange();
    return;
  }
  TPersistent::Assign(source);
}

bool TBitmap::IsEmpty() const {
  return image_->Width == 0 || image_->Height == 0;
}
int TBitmap::Width() const {
  return image_->Width;
}
int TBitmap::Height() const {
  return image_->Height;
}

void TBitmap::SetWidth(int width) {
  SetSize(width, Height());
}
void TBitmap::SetHeight(int height) {
  SetSize(Width(), height);
}

void TBitmap::SetSize(int width, int height) {
  if (width == Width() && height == Height()) return;
  Reallocate(width, height);
  NotifyChange();
}

void TBitmap::SetDefaultTable(int bitCount) {
  const size_t capacity = size_t{1} << bitCount;
  // The palette is taken whole or not at all; one too large for the depth gives way to the
  // standard table. Keeping it in tablePalette_ lets Palette() return the same handle.
  if (palette_ && !palette_->Entries.empty() && palette_->Entries.size() <= capacity) {
    tableCount_ = 0;
    for (const TPaletteEntry& e : palette_->Entries)
      table_[static_cast<size_t>(tableCount_++)] = EntryToQuad(e);
    tablePalette_ = palette_;
    return;
  }
  tableCount_ = StandardTable(bitCount, table_);
  tablePalette_ = nullptr;
}

void TBitmap::Reallocate(int width, int height) {
  const TBitmapImage& old = *image_;
  // Made before any member changes, as it throws for a size that is negative or too large.
  auto image = MakeImage(width, height, old.Layout);
  // The encoder below needs a colour table to turn white into an index.
  if (Indexed() && tableCount_ == 0) SetDefaultTable(old.Layout.BitCount);
  if (image->HasPixels()) {
    TRowEncoder encoder(image->Layout, ColorTable());
    // All of the new image becomes white, then the old pixels that still fit go over its top left
    // corner. Both sides use Row(), since an adopted image may be bottom-up.
    FillImage(*image, encoder.RawValue(kWhite));
    if (old.HasPixels()) {
      const int rows = std::min(height, old.Height);
      const int columns = std::min(width, old.Width);
      for (int y = 0; y < rows; ++y)
        CopyPixels(old.Row(y), image->Row(y), columns, old.Layout.BitCount);
    }
  }
  image_ = std::move(image);
}

TPixelFormat TBitmap::PixelFormat() const {
  return deviceDependent_ ? pfDevice : FormatOfLayout(image_->Layout);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == pfCustom || format > pfCustom)
    throw platform::EInvalidGraphicOperation("Invalid pixel format");
  if (format == PixelFormat()) return;
  // pfDevice and pf32bit share a layout, so going from one to the other changes only the flag.
  ConvertLayout(LayoutOfFormat(format), format == pfDevice);
  NotifyChange();
}

TBitmapHandleType TBitmap::HandleType() const {
  return deviceDependent_ ? bmDDB : bmDIB;
}

void TBitmap::SetHandleType(TBitmapHandleType type) {
  if (type == HandleType()) return;
  if (type == bmDDB) {
    SetPixelFormat(pfDevice);
  } else {
    // A device-dependent bitmap already has the rows of a 32-bit DIB.
    deviceDependent_ = false;
    NotifyChange();
  }
}

void TBitmap::ConvertLayout(const TPixelLayout& layout, bool deviceDependent) {
  const TBitmapImage& old = *image_;
  const bool wasIndexed = Indexed();
  // Taken before anything changes, because Palette() depends on the current layout, flag and
  // table.
  const HPALETTE shown = Palette();
  if (layout == old.Layout) {
    deviceDependent_ = deviceDependent;
    return;
  }

  // The colour table of an indexed target: the current one when it fits
  // (indices then stay as they are), else the palette, else a default.
  std::array<TRGBQuad, 256> table{};
  int count = 0;
  HPALETTE tablePalette;
  bool keepIndices = false;
  if (layout.Indexed()) {
    const size_t capacity = size_t{1} << layout.BitCount;
    // Going from 1 bit with 2 entries to 8 bits, 2 <= 256, so table and indices stay. Going from 8
    // bits with 200 entries to 4, 200 > 16; the palette has the same 200 entries and fails too, so
    // the standard table is used and the pixels are matched to it.
    if (wasIndexed && tableCount_ > 0 && static_cast<size_t>(tableCount_) <= capacity) {
      table = table_;
      count = tableCount_;
      tablePalette = tablePalette_;
      keepIndices = true;
    } else if (shown && !shown->Entries.empty() && shown->Entries.size() <= capacity) {
      for (const TPaletteEntry& e : shown->Entries)
        table[static_cast<size_t>(count++)] = EntryToQuad(e);
      tablePalette = shown;
    } else {
      count = StandardTable(layout.BitCount, table);
    }
  }
  const std::span<const TRGBQuad> newTable(table.data(), static_cast<size_t>(count));

  auto image = MakeImage(old.Width, old.Height, layout);
  if (old.HasPixels()) {
    if (wasIndexed && layout.Indexed()) {
      std::array<uint8_t, 256> map{};
      if (keepIndices) {
        for (int i = 0; i < tableCount_; ++i) map[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
      } else {
        // Matching is done per possible index, not per pixel: 256 searches whatever the image's
        // size. Indices past the old table count as black, as PixelColor reads them.
        auto matcher = std::make_unique<TColorMatcher>(newTable);
        for (int i = 0; i < 256; ++i)
          map[static_cast<size_t>(i)] = matcher->NearestIndex(
              i < tableCount_ ? QuadToBGR(table_[static_cast<size_t>(i)]) : 0);
      }
      for (int y = 0; y < old.Height; ++y) {
        const uint8_t* source = old.Row(y);
        uint8_t* target = image->Row(y);
        for (int x = 0; x < old.Width; ++x)
          WriteRawPixel(target, x, layout.BitCount,
                        map[ReadRawPixel(source, x, old.Layout.BitCount) & 0xFF]);
      }
    } else {
      // With direct colour on either side, each row passes through BGR values. ColorTable() still
      // describes the old pixels here, as table_ is replaced only after the loops.
      TRowDecoder decoder(old.Layout, ColorTable());
      TRowEncoder encoder(layout, newTable);
      std::vector<TBGRValue> row = RowBuffer(old.Width);
      for (int y = 0; y < old.Height; ++y) {
        decoder.Decode(old.Row(y), 0, old.Width, row.data());
        encoder.Encode(row.data(), old.Width, image->Row(y), 0);
      }
    }
  }

  image_ = std::move(image);
  deviceDependent_ = deviceDependent;
  if (layout.Indexed()) {
    table_ = table;
    tableCount_ = count;
    tablePalette_ = tablePalette;
    palette_ = nullptr;
  } else {
    table_ = {};
    tableCount_ = 0;
    tablePalette_ = nullptr;
    palette_ = shown;  // the colours it was drawn with stay its palette
  }
}

const TPixelLayout& TBitmap::Layout() const {
  return image_->Layout;
}
size_t TBitmap::RowBytes() const {
  return image_->Stride;
}

// Returns an image that this bitmap alone holds. Both counts matter: Assign shares the whole
// image, while SharedRows and AdoptDIB can leave someone holding just the block in Bits. The image
// may be replaced, so a reference to it taken before the call may be out of date.
TBitmapImage& TBitmap::MutableImage() {
  // Shared with another bitmap, or rows shared with a frame.
  if (image_.use_count() > 1 || image_->Bits.use_count() > 1) image_ = CloneImage(*image_);
  return *image_;
}

std::span<uint8_t> TBitmap::ScanLine(int y) {
  if (y < 0 || y >= image_->Height || !image_->HasPixels()) RaiseScanLineRange();
  TBitmapImage& image = MutableImage();
  // Stays set for as long as this image lives, since nothing tells when the caller is done with
  // the span. From here on Assign clones, and SharedRows and DiscardRows decline.
  image.Exposed = true;
  return {image.Row(y), image.Stride};
}

std::span<const uint8_t> TBitmap::ScanLine(int y) const {
  if (y < 0 || y >= image_->Height || !image_->HasPixels()) RaiseScanLineRange();
  return {image_->Row(y), image_->Stride};
}

std::span<const TRGBQuad> TBitmap::ColorTable() const {
  if (!Indexed()) return {};
  return {table_.data(), static_cast<size_t>(tableCount_)};
}

void TBitmap::SetColorTable(std::span<const TRGBQuad> table) {
  if (!Indexed()) return;
  SetTable(table);
  NotifyChange();
}

HPALETTE TBitmap::Palette() const {
  if (!Indexed()) return palette_;
  // Built on the first request and then kept, so code that changes table_ must also reset or
  // replace tablePalette_, or the old colours would be returned.
  if (!tablePalette_ && tableCount_ > 0) {
    std::vector<TPaletteEntry> entries(static_cast<size_t>(tableCount_));
    for (size_t i = 0; i < entries.size(); ++i)
      entries[i] = {table_[i].Red, table_[i].Green, table_[i].Blue, 0};
    tablePalette_ = CreatePalette(std::move(entries));
  }
  return tablePalette_;
}

void TBitmap::SetPalette(HPALETTE palette) {
  if (Indexed()) {
    if (palette && !palette->Entries.empty()) {
      // Pixel indices stay and take on the new colours. With 300 entries on an 8-bit bitmap n is
      // 256; as the palette was cut, its handle is not kept and Palette() builds one from the 256
      // entries.
      const size_t capacity = size_t{1} << image_->Layout.BitCount;
      const size_t n = std::min(palette->Entries.size(), capacity);
      for (size_t i = 0; i < n; ++i) table_[i] = EntryToQuad(palette->Entries[i]);
      tableCount_ = static_cast<int>(n);
      tablePalette_ = n == palette->Entries.size() ? palette : nullptr;
    }
  } else {
    palette_ = std::move(palette);
  }
  NotifyChange();
}

// Nothing is thrown here: a point outside, an image without pixels and an index past the table all
// read as 0.
TColor TBitmap::PixelColor(int x, int y) const {
  if (x < 0 || y < 0 || x >= image_->Width || y >= image_->Height || !image_->HasPixels()) return 0;
  const uint32_t raw = ReadRawPixel(image_->Row(y), x, image_->Layout.BitCount);
  if (image_->Layout.Indexed()) {
    if (raw >= static_cast<uint32_t>(tableCount_)) return 0;
    return BGRToColor(QuadToBGR(table_[raw]));
  }
  return BGRToColor(DecodeDirectPixel(image_->Layout, raw));
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) const {
  canvas.StretchDraw(rect, *this);
}

TCanvas& TBitmap::Canvas() {
  // Made on first use and then kept; it is bound to this bitmap, and Assign does not copy it.
  if (!canvas_) canvas_ = std::make_unique<TCanvas>(*this);
  return *canvas_;
}

// The checks all come before the first member changes, so a refused description leaves the bitmap
// as it was. If the caller keeps its own reference to the block, the next writable ScanLine clones
// the rows.
void TBitmap::AdoptDIB(const TDIBDescription& description, std::shared_ptr<uint8_t[]> pixels,
                       size_t pixelBytes) {
  if (description.Width <= 0 || description.Height <= 0) RaiseInvalidBitmap();
  CheckBitmapSize(description.Width, description.Height);
  TPixelLayout layout = description.Layout;
  switch (layout.BitCount) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 24:
      layout.RedMask = layout.GreenMask = layout.BlueMask = 0;
      break;
    case 16:
    case 32:
      if (layout.RedMask == 0 && layout.GreenMask == 0 && layout.BlueMask == 0)
        layout = layout.BitCount == 16 ? kLayout555 : kLayout888;
      if (!ValidMasks(layout)) RaiseInvalidBitmap();
      break;
    default:
      RaiseInvalidBitmap();
  }
  const size_t stride = static_cast<size_t>(DIBRowBytes(description.Width, layout.BitCount));
  // Dividing avoids a product that could overflow and counts whole rows only: 10 pixels of 24 bits
  // have a stride of 32, and 95 bytes hold 95 / 32 = 2 rows, too few for a height of 3. The width
  // is positive, so the stride is at least 4.
  if (!pixels || pixelBytes / stride < static_cast<size_t>(description.Height))
    RaiseInvalidBitmap();

  auto image = std::make_shared<TBitmapImage>();
  image->Width = description.Width;
  image->Height = description.Height;
  image->Layout = layout;
  image->BottomUp = description.BottomUp;
  image->Stride = stride;
  image->Bits = std::move(pixels);

  // Must be in place before SetTable below, which takes its capacity from image_.
  image_ = std::move(image);
  deviceDependent_ = false;
  palette_ = nullptr;
  tablePalette_ = nullptr;
  table_ = {};
  tableCount_ = 0;
  if (layout.Indexed()) {
    if (description.ColorTable.empty()) {
      // A table the file did not give reads as black, entry for entry.
      tableCount_ = 1 << layout.BitCount;
    } else {
      SetTable(description.ColorTable);
    }
  }
  xPelsPerMeter_ = description.XPelsPerMeter;
  yPelsPerMeter_ = description.YPelsPerMeter;
  importantColors_ = description.ImportantColors;
  NotifyChange();
}

// Shares the block only where it is one plain byte array, rows from the top with no padding: a
// width of 12 has a stride of 12 and qualifies, a width of 10 also has 12 and gives null. While
// the caller holds the block, a writable ScanLine works on a clone.
std::shared_ptr<uint8_t[]> TBitmap::SharedRows() const {
  const TBitmapImage& image = *image_;
  if (!image.HasPixels() || image.BottomUp || image.Exposed || image.Layout.BitCount != 8 ||
      image.Stride != static_cast<size_t>(image.Width))
    return nullptr;
  return image.Bits;
}

void TBitmap::DiscardRows(int first, int count) {
  TBitmapImage& image = *image_;
  if (count <= 0 || first < 0 || first + count > image.Height || !image.HasPixels() ||
      image.Exposed || image_.use_count() != 1 || image.Bits.use_count() != 1)
    return;
  // The rows lie together in memory, in either order.
  const size_t top = image.RowOffset(first);
  const size_t bottom = image.RowOffset(first + count - 1);
  platform::DiscardPixelPages(image.Bits.get() + std::min(top, bottom),
                              std::max(top, bottom) + image.Stride - std::min(top, bottom));
}

int32_t TBitmap::XPelsPerMeter() const {
  return xPelsPerMeter_;
}
int32_t TBitmap::YPelsPerMeter() const {
  return yPelsPerMeter_;
}
uint32_t TBitmap::ImportantColors() const {
  return importantColors_;
}

std::unique_ptr<TBitmap> CreateMonochromeBitmap(int width, int height,
                                                std::span<const uint8_t> bits, size_t rowBytes) {
  auto bitmap = std::make_unique<TBitmap>();
  // Set before the size test, so an empty result is a 1-bit bitmap too.
  bitmap->SetPixelFormat(pf1bit);
  if (width <= 0 || height <= 0) return bitmap;
  CheckBitmapSize(width, height);
  if (rowBytes == 0 || bits.size() / rowBytes < static_cast<size_t>(height))
    throw platform::EInvalidGraphicOperation("Mask bits too short for the bitmap");
  const size_t stride = static_cast<size_t>(DIBRowBytes(width, 1));
  const size_t bytes = stride * static_cast<size_t>(height);
  platform::PixelBlock pixels = AllocatePixelBlock(bytes);
  // Source rows may be aligned differently: 10 pixels in rows of 2 bytes go into a stride of 4,
  // and the other 2 bytes stay 0 from the allocation. Taking the smaller size keeps each copy
  // inside both rows.
  const size_t used = std::min(stride, rowBytes);
  for (int y = 0; y < height; ++y)
    std::memcpy(pixels.get() + stride * static_cast<size_t>(y),
                bits.data() + rowBytes * static_cast<size_t>(y), used);
  static constexpr TRGBQuad kBlackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  TDIBDescription description;
  description.Width = width;
  description.Height = height;
  description.BottomUp = false;
  description.Layout = IndexedLayout(1);
  description.ColorTable = kBlackWhite;
  bitmap->AdoptDIB(description, std::move(pixels), bytes);
  return bitmap;
}

}  // namespace gifengine::picture
