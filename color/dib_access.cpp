#include "color/dib_access.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/gif_error.h"
#include "platform/huge_pages.h"
#include "platform/stream_helpers.h"

namespace gifengine {

namespace {

constexpr int32_t kHeaderSize = 40;
constexpr int32_t kTableSize = 256 * 4;

using platform::Put16;
using platform::Put32;

int BitsOf(platform::TPixelFormat format) {
  return format == platform::pf8bit ? 8 : 24;
}

}  // namespace

TDIBReader::TDIBReader(platform::TBitmap& hostBitmap, platform::TPixelFormat format)
    : TDIB(hostBitmap, format) {
  hostBitmap.SetPixelFormat(format);
}

const uint8_t* TDIBReader::RowAddress(int row) const {
  return std::as_const(HostBitmap).ScanLine(row).data();
}

TDIBWriter::TDIBWriter(platform::TBitmap& target, platform::TPixelFormat format, int width,
                       int height, platform::HPALETTE palette)
    : TDIB(target, format), SourcePalette(std::move(palette)), height_(height), width_(width) {
  if (format != platform::pf8bit && format != platform::pf24bit)
    RaiseGIFError("Unsupported PixelFormat");
  // Negative sizes are refused with zero ones: no caller makes a top-down
  // DIB, and refusing them keeps every row address inside the block.
  if (width <= 0 || height <= 0) RaiseGIFError("Invalid image dimensions");
  CheckedPixelCount(width, height);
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

void TDIBWriter::BuildDIB() {
  ReleaseDIB();
  const int bits = BitsOf(Format);
  InfoBlockSize = bits == 8 ? kHeaderSize + kTableSize : kHeaderSize;
  stride_ = static_cast<size_t>(platform::DIBRowBytes(width_, bits));
  PixelBlockSize = static_cast<int64_t>(stride_) * height_;
  try {
    InfoBlock = std::make_unique<uint8_t[]>(static_cast<size_t>(InfoBlockSize));  // zeroed
    uint8_t* header = InfoBlock.get();
    Put32(header + 0, kHeaderSize);
    Put32(header + 4, static_cast<uint32_t>(width_));
    Put32(header + 8, static_cast<uint32_t>(height_));
    Put16(header + 12, 1);
    Put16(header + 14, static_cast<uint32_t>(bits));
    if (bits == 8) {
      // The palette's colours in order, the rest of the 256 entries zero.
      uint32_t count = 0;
      if (SourcePalette) {
        for (const platform::TPaletteEntry& e : SourcePalette->Entries) {
          if (count == 256) break;
          uint8_t* quad = header + kHeaderSize + 4 * count++;
          quad[0] = e.Blue;
          quad[1] = e.Green;
          quad[2] = e.Red;
        }
      }
      Put32(header + 32, 256);
      Put32(header + 36, count);
    }
    PixelBlock = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(PixelBlockSize));
    platform::AdviseHugePages(PixelBlock.get(), static_cast<size_t>(PixelBlockSize));
  } catch (const std::bad_alloc&) {
    ReleaseDIB();
    throw platform::EOutOfMemory("Failed to allocate memory for GIF DIB");
  }
  // Callers write every pixel but not the row padding, which reaches files.
  const size_t used = static_cast<size_t>(width_) * static_cast<size_t>(bits) / 8;
  for (int y = 0; y < height_; ++y)
    std::memset(PixelBlock.get() + stride_ * static_cast<size_t>(y) + used, 0, stride_ - used);
}

void TDIBWriter::EnsureDIB() {
  if (!PixelBlock) BuildDIB();
}

uint8_t* TDIBWriter::RowAddress(int row) {
  EnsureDIB();
  if (!PixelBlock) RaiseGIFError("Image has no DIB");
  if (row < 0 || row >= height_)
    throw platform::EInvalidGraphicOperation("Scan line index out of range");
  return PixelBlock.get() + stride_ * static_cast<size_t>(height_ - row - 1);
}

void TDIBWriter::CommitDIB() {
  // The pixel block moves into the bitmap as it is; no file image is made
  // and no pixel copied.
  std::array<platform::TRGBQuad, 256> table{};
  platform::TDIBDescription description;
  description.Width = width_;
  description.Height = height_;
  description.BottomUp = true;
  description.Layout = platform::LayoutOfFormat(Format);
  if (BitsOf(Format) == 8) {
    std::memcpy(table.data(), InfoBlock.get() + kHeaderSize, kTableSize);
    description.ColorTable = table;
    description.ImportantColors =
        static_cast<uint32_t>(InfoBlock[36]) | static_cast<uint32_t>(InfoBlock[37]) << 8;
  }
  HostBitmap.AdoptDIB(description, std::move(PixelBlock), static_cast<size_t>(PixelBlockSize));
}

void TDIBWriter::Commit() {
  if (PixelBlock) CommitDIB();
  ReleaseDIB();
}

}  // namespace gifengine
