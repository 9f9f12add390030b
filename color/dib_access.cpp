#include "color/dib_access.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/gif_error.h"
#include "platform/gif_messages.h"
#include "platform/stream_helpers.h"

namespace gifengine::color {

namespace {

constexpr int32_t kHeaderSize = 40;
constexpr int32_t kTableSize = 256 * 4;

using platform::Put16;
using platform::Put32;

int BitsOf(picture::TPixelFormat format) {
  return format == picture::pf8bit ? 8 : 24;
}

}  // namespace

TDIBReader::TDIBReader(picture::TBitmap& hostBitmap, picture::TPixelFormat format)
    : TDIB(hostBitmap, format) {
  hostBitmap.SetPixelFormat(format);
}

TDIBReader::TDIBReader(picture::TBitmap& hostBitmap, DecodeEachRow)
    : TDIB(hostBitmap, picture::pf24bit) {
  if (hostBitmap.PixelFormat() == picture::pf24bit || hostBitmap.IsEmpty()) return;
  decoder_ = std::make_unique<picture::TRowDecoder>(hostBitmap.Layout(), hostBitmap.ColorTable());
  row_ = platform::AllocateZeroedPixels(3 * static_cast<size_t>(hostBitmap.Width()));
}

TDIBReader::~TDIBReader() = default;

const uint8_t* TDIBReader::RowAddress(int row) const {
  const uint8_t* stored = std::as_const(HostBitmap).ScanLine(row).data();
  // In batches of rows, so that most calls cost nothing; the row before the
  // one asked for is kept for a reader that looks back one row.
  constexpr int kDiscardBatch = 64;
  if (discarding_ && row - 1 - discarded_ >= kDiscardBatch) {
    HostBitmap.DiscardRows(discarded_, row - 1 - discarded_);
    discarded_ = row - 1;
  }
  if (!decoder_) return stored;
  decoder_->DecodeToBGR24(stored, HostBitmap.Width(), row_.get());
  return row_.get();
}

TDIBWriter::TDIBWriter(picture::TBitmap& target, picture::TPixelFormat format, int width,
                       int height, picture::HPALETTE palette)
    : TDIB(target, format), SourcePalette(std::move(palette)), height_(height), width_(width) {
  if (format != picture::pf8bit && format != picture::pf24bit)
    platform::RaiseGIFError(platform::kUnsupportedPixelFormat);
  // Negative sizes are refused with zero ones: no caller makes a top-down
  // DIB, and refusing them keeps every row address inside the block.
  if (width <= 0 || height <= 0) platform::RaiseGIFError(platform::kInvalidDimensions);
  platform::CheckedPixelCount(width, height);
}

TDIBWriter::~TDIBWriter() {
  try {
    Commit();
  } catch (...) {
    // A destructor cannot report; the target keeps whatever it had.
  }
}

void TDIBWriter::ReleaseDIB() {
  InfoBlock.reset();
  PixelBlock.reset();
}

void TDIBWriter::BuildInfo() {
  ReleaseDIB();
  const int bits = BitsOf(Format);
  InfoBlockSize = bits == 8 ? kHeaderSize + kTableSize : kHeaderSize;
  stride_ = static_cast<size_t>(picture::DIBRowBytes(width_, bits));
  PixelBlockSize = static_cast<int64_t>(stride_) * height_;
  try {
    InfoBlock = std::make_unique<uint8_t[]>(static_cast<size_t>(InfoBlockSize));  // zeroed
  } catch (const std::bad_alloc&) {
    throw platform::EOutOfMemory("Failed to allocate memory for GIF DIB");
  }
  uint8_t* header = InfoBlock.get();
  platform::Put32(header + 0, kHeaderSize);
  platform::Put32(header + 4, static_cast<uint32_t>(width_));
  platform::Put32(header + 8, static_cast<uint32_t>(height_));
  platform::Put16(header + 12, 1);
  platform::Put16(header + 14, static_cast<uint32_t>(bits));
  if (bits == 8) {
    // The palette's colours in order, the rest of the 256 entries zero.
    uint32_t count = 0;
    if (SourcePalette) {
      for (const picture::TPaletteEntry& e : SourcePalette->Entries) {
        if (count == 256) break;
        uint8_t* quad = header + kHeaderSize + 4 * count++;
        quad[0] = e.Blue;
        quad[1] = e.Green;
        quad[2] = e.Red;
      }
    }
    platform::Put32(header + 32, 256);
    platform::Put32(header + 36, count);
  }
}

void TDIBWriter::BuildDIB() {
  BuildInfo();
  // All 0: callers write every pixel but not the row padding, which reaches
  // files.
  try {
    PixelBlock = platform::AllocateZeroedPixels(static_cast<size_t>(PixelBlockSize));
  } catch (const platform::EOutOfMemory&) {
    ReleaseDIB();
    throw platform::EOutOfMemory("Failed to allocate memory for GIF DIB");
  }
}

void TDIBWriter::EnsureDIB() {
  if (!PixelBlock) BuildDIB();
}

uint8_t* TDIBWriter::RowAddress(int row) {
  EnsureDIB();
  if (!PixelBlock) platform::RaiseGIFError(platform::kNoDIB);
  if (row < 0 || row >= height_)
    throw platform::EInvalidGraphicOperation("Scan line index out of range");
  return PixelBlock.get() + stride_ * static_cast<size_t>(TopDown ? row : height_ - row - 1);
}

void TDIBWriter::CommitDIB() {
  // The pixel block moves into the bitmap as it is; no file image is made
  // and no pixel copied.
  Install(std::move(PixelBlock), !TopDown);
}

void TDIBWriter::CommitSharedRows(std::shared_ptr<uint8_t[]> rows) {
  BuildInfo();
  struct Release {
    TDIBWriter& writer;
    ~Release() { writer.ReleaseDIB(); }
  } release{*this};
  if (!rows) platform::RaiseGIFError("Image has no DIB");
  if (BitsOf(Format) != 8 || stride_ != static_cast<size_t>(width_))
    platform::RaiseGIFError("Unsupported PixelFormat");
  Install(std::move(rows), false);
}

void TDIBWriter::Install(std::shared_ptr<uint8_t[]> rows, bool bottomUp) {
  std::array<picture::TRGBQuad, 256> table{};
  picture::TDIBDescription description;
  description.Width = width_;
  description.Height = height_;
  description.BottomUp = bottomUp;
  description.Layout = picture::LayoutOfFormat(Format);
  if (BitsOf(Format) == 8) {
    std::memcpy(table.data(), InfoBlock.get() + kHeaderSize, kTableSize);
    description.ColorTable = table;
    description.ImportantColors = platform::Get16(&InfoBlock[36]);
  }
  HostBitmap.AdoptDIB(description, std::move(rows), static_cast<size_t>(PixelBlockSize));
}

void TDIBWriter::Commit() {
  if (PixelBlock) CommitDIB();
  ReleaseDIB();
}

}  // namespace gifengine::color
