// Row access to device-independent bitmaps, row 0 being the top row.
//
// TDIBReader reads the rows of an existing bitmap after forcing it into a
// requested pixel format (the bitmap keeps that format afterwards).
// TDIBWriter builds a new 8- or 24-bit DIB in memory of its own, hands out
// its rows for writing and, when it is destroyed (or committed), installs
// the finished DIB in a target bitmap.
//
// Reader rows are read-only and writer rows writable, so the two classes
// each have their own RowAddress; TDIB holds what they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "picture/bitmap.h"
#include "picture/palette.h"
#include "picture/pixel_codec.h"
#include "platform/pixel_memory.h"

namespace gifengine::color {

class TDIB {
 public:
  TDIB(picture::TBitmap& hostBitmap, picture::TPixelFormat format)
      : HostBitmap(hostBitmap), Format(format) {}
  virtual ~TDIB() = default;
  TDIB(const TDIB&) = delete;
  TDIB& operator=(const TDIB&) = delete;

  picture::TBitmap& HostBitmap;  // not owned
  const picture::TPixelFormat Format;
};

class TDIBReader : public TDIB {
 public:
  // Sets the bitmap's pixel format, converting its pixels when it differs.
  TDIBReader(picture::TBitmap& hostBitmap, picture::TPixelFormat format);
  // 24-bit rows of a bitmap of any format, each decoded when it is asked
  // for, into one row buffer: the bitmap keeps its format, and no converted
  // copy of the whole picture is made. A row is then valid until the next
  // RowAddress.
  struct DecodeEachRow {};
  TDIBReader(picture::TBitmap& hostBitmap, DecodeEachRow);
  ~TDIBReader() override;

  // The bitmap's row (0 = top), valid until the bitmap changes. Raises
  // EInvalidGraphicOperation "Scan line index out of range" outside the
  // bitmap. Reading does not unshare pixels that copies of the bitmap share.
  const uint8_t* RowAddress(int row) const;
  int Width() const { return HostBitmap.Width(); }
  int Height() const { return HostBitmap.Height(); }

  // From here on the rows are read once, top to bottom, and the bitmap is
  // used up: the rows above the one before the last asked for are given
  // back to the system as the reading goes (see TBitmap::DiscardRows).
  void DiscardRowsAsRead() { discarding_ = true; }

 private:
  std::unique_ptr<picture::TRowDecoder> decoder_;  // decoding each row
  platform::PixelBlock row_;                       // the row it decoded last
  bool discarding_ = false;
  mutable int discarded_ = 0;  // rows 0 .. discarded_ - 1 are given back
};

class TDIBWriter : public TDIB {
 public:
  // format must be pf8bit or pf24bit (else GIFException "Unsupported
  // PixelFormat"), width and height at least 1 (else "Invalid image
  // dimensions") and at most 2^28 pixels together (else "Image exceeds
  // maximum size"). The palette gives the colour table of an 8-bit DIB; it
  // may be none.
  TDIBWriter(picture::TBitmap& target, picture::TPixelFormat format, int width, int height,
             picture::HPALETTE palette);
  // Installs the DIB if it was built and not yet committed. Errors of the
  // installation cannot leave a destructor; call Commit to see them.
  ~TDIBWriter() override;

  // The address of image row `row` (0 = top) inside the pixel block, which
  // is built on the first call. The rows are stored bottom-up: row 0 is at
  // (Height - 1) x stride; with TopDown set before the first call, row 0
  // comes first. Raises EInvalidGraphicOperation "Scan line index
  // out of range" outside 0..Height-1.
  uint8_t* RowAddress(int row);

  // Installs the DIB in the target bitmap now and releases it (no-op when
  // there is no DIB). The target becomes a Width x Height DIB of the format,
  // with all 256 colour table entries for 8 bits per pixel.
  void Commit();

  // Installs rows that exist already instead of a pixel block of the
  // writer's own: Height rows of Stride bytes, top row first. The target
  // shares them with their owner, so no pixel is copied (see
  // TBitmap::AdoptDIB). Used for 8-bit rows whose width is a multiple of 4,
  // which a frame's index rows then are.
  void CommitSharedRows(std::shared_ptr<uint8_t[]> rows);

  int Width() const { return width_; }
  int Height() const { return height_; }
  size_t Stride() const { return stride_; }
  bool HasDIB() const { return PixelBlock != nullptr; }

  // The DIB header (40 bytes) and, for 8 bits per pixel, its 256-entry
  // colour table; then the pixel rows.
  std::unique_ptr<uint8_t[]> InfoBlock;
  platform::PixelBlock PixelBlock;
  int32_t InfoBlockSize = 0;
  int64_t PixelBlockSize = 0;
  picture::HPALETTE SourcePalette;
  // Rows stored top row first, as a GIF frame's: 8-bit rows of a width that
  // is a multiple of 4 can then become the frame's rows (SharedRows).
  bool TopDown = false;

 private:
  void BuildDIB();
  void BuildInfo();
  void EnsureDIB();
  void ReleaseDIB();
  void CommitDIB();
  void Install(std::shared_ptr<uint8_t[]> rows, bool bottomUp);

  int height_;
  int width_;
  size_t stride_ = 0;
};

}  // namespace gifengine::color
