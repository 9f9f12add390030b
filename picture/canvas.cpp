/*
 * Turns fills, single pixels and block copies into raw pixel values written to the rows of a
 * bitmap's image. Copies between bitmaps all run through Blit, which clips, maps destination
 * pixels back to source pixels, and then either moves raw values or decodes, combines and
 * re-encodes colours. Each writing path asks MutableImage for the image only once it knows there
 * may be something to draw. Fills, pixel writes and copies report a change at the end even when
 * clipping left nothing. Other kinds of picture are handed the canvas and draw themselves.
 */
#include "picture/canvas.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "picture/bitmap_image.h"
#include "picture/pixel_codec.h"
#include "platform/buffers.h"
#include "platform/exceptions.h"

namespace gifengine::picture {

namespace {

// One axis of a rectangle with left <= right; Flip tells it was given the
// other way round.
struct Extent {
  // With 64-bit ends, End - Start cannot overflow even for int edges at opposite ends of their
  // range.
  int64_t Start;
  int64_t End;
  bool Flip;
  int64_t Length() const { return End - Start; }
};

// Edges 10 and 4 become Start 4, End 10, Flip true. Equal edges give length 0, which Blit turns
// away.
Extent Normalize(int a, int b) {
  return a <= b ? Extent{a, b, false} : Extent{b, a, true};
}

// Nearest-neighbour sampling: destination offset i (0 <= i < destLength) of
// an extent of destLength pixels reads source offset
// i * sourceLength / destLength. Both lengths are below 2^32, so the product
// fits 64 unsigned bits.
int64_t SourceOffset(int64_t i, int64_t destLength, int64_t sourceLength, bool mirror) {
  // With 8 destination and 4 source pixels, i = 5 gives 5 * 4 / 8 = 2, or 4 - 1 - 2 = 1 when
  // mirrored. The result stays within 0 to sourceLength - 1. destLength must not be 0.
  const auto offset =
      static_cast<int64_t>(static_cast<uint64_t>(i) * static_cast<uint64_t>(sourceLength) /
                           static_cast<uint64_t>(destLength));
  return mirror ? sourceLength - 1 - offset : offset;
}

// Works bit by bit, so it serves both raw values and colours. On indexed raw values it combines
// the indexes: 5 AND 3 selects entry 1.
uint32_t Combine(uint32_t destination, uint32_t source, TCopyMode mode) {
  switch (mode) {
    case cmSrcAnd:
      return destination & source;
    case cmSrcPaint:
      return destination | source;
    case cmSrcInvert:
      return destination ^ source;
    default:
      return source;
  }
}

// Equal indexes mean equal colours only if the tables match, so Blit asks this before copying
// indexes unchanged.
bool SameTable(std::span<const TRGBQuad> a, std::span<const TRGBQuad> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

TRect TCanvas::ClipRect() const {
  return {0, 0, bitmap_.Width(), bitmap_.Height()};
}

void TCanvas::Changed() {
  bitmap_.NotifyChange();
}

void TCanvas::FillRect(const TRect& rect) {
  const int left = std::max(rect.Left, 0);
  const int top = std::max(rect.Top, 0);
  const int right = std::min(rect.Right, bitmap_.Width());
  const int bottom = std::min(rect.Bottom, bitmap_.Height());
  // A rectangle with its edges reversed fails this test and fills nothing; unlike Blit, a fill
  // does not normalize its edges.
  if (left < right && top < bottom && bitmap_.image_->HasPixels()) {
    TBitmapImage& image = bitmap_.MutableImage();
    TRowEncoder encoder(image.Layout, bitmap_.ColorTable());
    // The brush colour is encoded once, and the same raw value is then repeated over every row.
    const uint32_t raw = encoder.RawValue(ColorToBGR(Brush.Color));
    for (int y = top; y < bottom; ++y)
      FillRawPixels(image.Row(y), left, right - left, image.Layout.BitCount, raw);
  }
  Changed();
}

// Both rectangles have the same size and orientation, so the column mapping is one to one and Blit
// may copy whole runs of bytes.
void TCanvas::Draw(int x, int y, const TBitmap& source) {
  Blit({x, y, x + source.Width(), y + source.Height()}, source,
       {0, 0, source.Width(), source.Height()}, CopyMode, nullptr, 0, 0);
}

void TCanvas::StretchDraw(const TRect& rect, const TBitmap& source) {
  Blit(rect, source, {0, 0, source.Width(), source.Height()}, CopyMode, nullptr, 0, 0);
}

void TCanvas::Draw(int x, int y, const TGraphic& graphic) {
  graphic.Draw(*this, {x, y, x + graphic.Width(), y + graphic.Height()});
}

void TCanvas::StretchDraw(const TRect& rect, const TGraphic& graphic) {
  graphic.Draw(*this, rect);
}

void TCanvas::CopyRect(const TRect& dest, const TBitmap& source, const TRect& sourceRect) {
  Blit(dest, source, sourceRect, CopyMode, nullptr, 0, 0);
}

void TCanvas::MaskedStretchDraw(const TRect& dest, const TBitmap& source, const TRect& sourceRect,
                                const TBitmap& mask, int maskX, int maskY) {
  // The fixed cmSrcCopy means the canvas's CopyMode has no effect here.
  Blit(dest, source, sourceRect, cmSrcCopy, &mask, maskX, maskY);
}

void TCanvas::SetPixel(int x, int y, TColor color) {
  if (x >= 0 && y >= 0 && x < bitmap_.Width() && y < bitmap_.Height() &&
      bitmap_.image_->HasPixels()) {
    TBitmapImage& image = bitmap_.MutableImage();
    TRowEncoder encoder(image.Layout, bitmap_.ColorTable());
    WriteRawPixel(image.Row(y), x, image.Layout.BitCount, encoder.RawValue(ColorToBGR(color)));
  }
  Changed();
}

void TCanvas::Blit(const TRect& dest, const TBitmap& source, const TRect& sourceRect,
                   TCopyMode mode, const TBitmap* mask, int maskX, int maskY) {
  const Extent dx = Normalize(dest.Left, dest.Right), dy = Normalize(dest.Top, dest.Bottom);
  const Extent sx = Normalize(sourceRect.Left, sourceRect.Right);
  const Extent sy = Normalize(sourceRect.Top, sourceRect.Bottom);
  // Holding the source's pixels makes a copy onto the same pixels (the
  // bitmap itself, or a copy sharing them) write to pixels of its own.
  const std::shared_ptr<const TBitmapImage> src = source.image_;
  // The mask is held in the same way, and before MutableImage is called below.
  const std::shared_ptr<const TBitmapImage> maskImage = mask ? mask->image_ : nullptr;
  // Zero lengths must leave here, since SourceOffset divides by the destination length.
  if (dx.Length() == 0 || dy.Length() == 0 || sx.Length() == 0 || sy.Length() == 0 ||
      !src->HasPixels() || !bitmap_.image_->HasPixels()) {
    Changed();
    return;
  }
  // A flip on both sides cancels out; only a difference between them mirrors the picture.
  const bool mirrorX = dx.Flip != sx.Flip, mirrorY = dy.Flip != sy.Flip;
  auto sourceColumn = [&](int64_t x) {
    return sx.Start + SourceOffset(x - dx.Start, dx.Length(), sx.Length(), mirrorX);
  };
  auto outsideSource = [&](int64_t column) { return column < 0 || column >= src->Width; };

  // Destination columns inside the destination whose source column lies in
  // the source; the mapping is monotonic, so they form one run.
  int64_t x0 = std::max<int64_t>(dx.Start, 0);
  // Offsets are still counted from dx.Start, so clipping does not shift the picture: a destination
  // of -4 to 4 drawn from source 0 to 8 starts at x = 0 with source column 4.
  int64_t x1 = std::min<int64_t>(dx.End, bitmap_.Width());
  while (x0 < x1 && outsideSource(sourceColumn(x0))) ++x0;
  while (x1 > x0 && outsideSource(sourceColumn(x1 - 1))) --x1;
  if (x0 >= x1) {
    Changed();
    return;
  }
  const int count = static_cast<int>(x1 - x0);
  // The column mapping is the same for each row, so it is worked out once.
  std::vector<int> columns = platform::Buffer<int>(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    columns[static_cast<size_t>(i)] = static_cast<int>(sourceColumn(x0 + i));
  // Mirroring makes the columns run downwards, so either end may hold the smallest.
  const int minColumn = std::min(columns.front(), columns.back());
  const int maxColumn = std::max(columns.front(), columns.back());

  TBitmapImage& dst = bitmap_.MutableImage();
  const int bits = dst.Layout.BitCount;
  // With equal layouts, and equal tables for indexed pixels, a raw value means the same colour on
  // both sides and needs no colour matching.
  const bool rawCopy =
      src->Layout == dst.Layout &&
      (!dst.Layout.Indexed() || SameTable(source.ColorTable(), bitmap_.ColorTable()));
  // Whole bytes can be copied only from 8 bits up, as smaller pixels share a byte. The vertical
  // axis does not matter, because each row is copied separately.
  const bool unstretched = !mirrorX && dx.Length() == sx.Length() && bits >= 8;

  // The source decoder and encoder exist only when rawCopy is false, and the destination decoder
  // only if the mode also reads the destination.
  std::optional<TRowDecoder> sourceDecoder, destDecoder;
  std::optional<TRowEncoder> encoder;
  std::vector<TBGRValue> sourceRow, destRow, out;
  if (!rawCopy) {
    sourceDecoder.emplace(src->Layout, source.ColorTable());
    encoder.emplace(dst.Layout, bitmap_.ColorTable());
    sourceRow = platform::Buffer<TBGRValue>(static_cast<size_t>(maxColumn - minColumn + 1));
    out = platform::Buffer<TBGRValue>(static_cast<size_t>(count));
    if (mode != cmSrcCopy) {
      destDecoder.emplace(dst.Layout, bitmap_.ColorTable());
      destRow = platform::Buffer<TBGRValue>(static_cast<size_t>(count));
    }
  }
  const bool maskIndexed = maskImage && maskImage->Layout.Indexed();

  const int64_t y0 = std::max<int64_t>(dy.Start, 0);
  const int64_t y1 = std::min<int64_t>(dy.End, bitmap_.Height());
  // No row that passes the range check below equals -1, so the first one is decoded. When
  // stretching repeats a source row, the decoded colours are reused.
  int64_t decodedRow = -1;
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t row = sy.Start + SourceOffset(y - dy.Start, dy.Length(), sy.Length(), mirrorY);
    // Skipped rows leave the destination as it was.
    if (row < 0 || row >= src->Height) continue;
    const uint8_t* sourceBits = src->Row(static_cast<int>(row));
    uint8_t* destBits = dst.Row(static_cast<int>(y));
    const uint8_t* maskBits = nullptr;
    if (maskImage && maskImage->HasPixels()) {
      const int64_t maskRow = maskY + (row - sy.Start);
      if (maskRow >= 0 && maskRow < maskImage->Height)
        maskBits = maskImage->Row(static_cast<int>(maskRow));
    }
    auto keepsDestination = [&](int i) {
      if (maskBits == nullptr) return false;
      // The mask follows the source column, not the destination, so it stretches and mirrors with
      // the picture. With maskX 2 and a source starting at 10, column 13 reads mask column 5.
      const int64_t maskColumn = maskX + (columns[static_cast<size_t>(i)] - sx.Start);
      if (maskColumn < 0 || maskColumn >= maskImage->Width) return false;
      const uint32_t raw =
          ReadRawPixel(maskBits, static_cast<int>(maskColumn), maskImage->Layout.BitCount);
      // An indexed mask is judged by its index, whatever colour that entry has.
      return maskIndexed ? raw != 0 : DecodeDirectPixel(maskImage->Layout, raw) != 0;
    };

    if (rawCopy) {
      if (mode == cmSrcCopy && maskBits == nullptr && unstretched) {
        const size_t bytes = static_cast<size_t>(bits / 8);
        // memcpy needs separate buffers, so this relies on the src reference making the
        // destination write to its own pixels.
        std::memcpy(destBits + bytes * static_cast<size_t>(x0),
                    sourceBits + bytes * static_cast<size_t>(columns[0]),
                    bytes * static_cast<size_t>(count));
        continue;
      }
      for (int i = 0; i < count; ++i) {
        if (keepsDestination(i)) continue;
        const int x = static_cast<int>(x0) + i;
        uint32_t value = ReadRawPixel(sourceBits, columns[static_cast<size_t>(i)], bits);
        if (mode != cmSrcCopy) value = Combine(ReadRawPixel(destBits, x, bits), value, mode);
        WriteRawPixel(destBits, x, bits, value);
      }
      continue;
    }

    if (row != decodedRow) {
      sourceDecoder->Decode(sourceBits, minColumn, maxColumn - minColumn + 1, sourceRow.data());
      decodedRow = row;
    }
    if (mode != cmSrcCopy)
      destDecoder->Decode(destBits, static_cast<int>(x0), count, destRow.data());
    for (int i = 0; i < count; ++i) {
      // sourceRow begins at minColumn, hence the subtraction.
      TBGRValue color = sourceRow[static_cast<size_t>(columns[static_cast<size_t>(i)] - minColumn)];
      if (mode != cmSrcCopy)
        color = Combine(destRow[static_cast<size_t>(i)], color, mode) & 0x00FFFFFF;
      out[static_cast<size_t>(i)] = color;
    }
    if (maskBits == nullptr) {
      encoder->Encode(out.data(), count, destBits, static_cast<int>(x0));
    } else {
      // Pixels are written singly so that those the mask protects are never touched.
      for (int i = 0; i < count; ++i)
        if (!keepsDestination(i))
          WriteRawPixel(destBits, static_cast<int>(x0) + i, bits,
                        encoder->RawValue(out[static_cast<size_t>(i)]));
    }
  }
  Changed();
}

}  // namespace gifengine::picture
