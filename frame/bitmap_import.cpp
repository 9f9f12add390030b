#include "frame/bitmap_import.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codec/icon.h"
#include "codec/jpeg_image.h"
#include "codec/png_image.h"
#include "color/color_reduction.h"
#include "color/dib_access.h"
#include "color/settings.h"
#include "frame/color_map.h"
#include "frame/document_services.h"
#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "picture/bit_packing.h"
#include "picture/canvas.h"
#include "platform/gif_error.h"
#include "wmf/metafile.h"

namespace gifengine::frame {

namespace {

using picture::ProgressStage;
using picture::TPixelFormat;

constexpr const char* kConverting = "Converting...";
// Progress goes out once every this many rows, not per row.
constexpr int kProgressRows = 32;

// A GIF stores a frame's sides in 16 bits. A picture that is wider or taller
// would come out cut modulo 65536 (65536 x 2 as a 0 x 2 screen), a different
// picture reported as converted, so it is refused before anything is made
// for it.
void CheckGIFSides(int width, int height) {
  if (width <= kMaxGIFSide && height <= kMaxGIFSide) return;
  platform::RaiseGIFError("Image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is too large for GIF: at most " + std::to_string(kMaxGIFSide) +
                          " pixels a side");
}

void NotifyFrameProgress(TGIFSubImage& frame, picture::ProgressStage stage, int percent,
                         bool redraw) {
  if (frame.Document != nullptr)
    frame.Document->NotifyProgress(&frame, stage, percent, redraw, picture::TRect{}, kConverting);
}

// y x 100 / height, rounded to the nearest integer.
int RowPercent(int y, int height) {
  return static_cast<int>((int64_t{y} * 200 + height) / (int64_t{2} * height));
}

void RowProgress(TGIFSubImage& frame, int y, int height) {
  if (y % kProgressRows == 0)
    NotifyFrameProgress(frame, picture::ProgressStage::Running, RowPercent(y, height), false);
}

bool IsIndexedFormat(picture::TPixelFormat format) {
  return format == picture::pf1bit || format == picture::pf4bit || format == picture::pf8bit;
}

// The frame's pixel rows: Height() rows of Width() bytes, or none when the
// frame has no area (a side cut to 0 by the 16-bit descriptor).
struct FrameRows {
  uint8_t* pixels;
  int width;
  int height;
  uint8_t* Row(int y) const { return pixels + static_cast<size_t>(y) * static_cast<size_t>(width); }
};

FrameRows RowsOf(TGIFSubImage& frame) {
  if (frame.Pixels() == nullptr) return {nullptr, 0, 0};
  return {frame.Pixels(), frame.Width(), frame.Height()};
}

void ImportRows8(TGIFSubImage& frame, const picture::TBitmap& bitmap,
                 const color::TDIBReader& reader) {
  TGIFColorMap& colors = frame.LocalColorMap();
  if (bitmap.HandleType() == picture::bmDIB) {
    // Every entry of the bitmap's table, used or not.
    const auto table = bitmap.ColorTable();
    std::array<TRGBQuad, 256> quads{};
    const size_t count = std::min<size_t>(table.size(), quads.size());
    for (size_t i = 0; i < count; ++i) {
      quads[i].Blue = table[i].Blue;
      quads[i].Green = table[i].Green;
      quads[i].Red = table[i].Red;
    }
    colors.ImportFromRGBQuads(std::span<const TRGBQuad>(quads.data(), count));
  } else {
    colors.ImportFromPalette(bitmap.Palette());
  }
  // Rows laid out as the frame's own (top row first, no padding) become
  // its pixels as they are, shared with the bitmap the frame keeps.
  std::shared_ptr<uint8_t[]> shared = bitmap.SharedRows();
  if (shared && bitmap.Width() == frame.Width() && bitmap.Height() == frame.Height()) {
    frame.SharePixels(std::move(shared));
    for (int y = 0; y < frame.Height(); ++y) RowProgress(frame, y, frame.Height());
    return;
  }
  const FrameRows rows = RowsOf(frame);
  for (int y = 0; y < rows.height; ++y) {
    RowProgress(frame, y, rows.height);
    std::memcpy(rows.Row(y), reader.RowAddress(y), static_cast<size_t>(rows.width));
  }
}

void ImportRows4(TGIFSubImage& frame, const picture::TBitmap& bitmap,
                 const color::TDIBReader& reader) {
  frame.LocalColorMap().ImportFromPalette(bitmap.Palette());
  const FrameRows rows = RowsOf(frame);
  for (int y = 0; y < rows.height; ++y) {
    RowProgress(frame, y, rows.height);
    const uint8_t* in = reader.RowAddress(y);
    uint8_t* out = rows.Row(y);
    picture::UnpackRow<4>(in, out, static_cast<size_t>(rows.width));
  }
}

void ImportRows1(TGIFSubImage& frame, const picture::TBitmap& bitmap,
                 const color::TDIBReader& reader) {
  frame.LocalColorMap().ImportFromPalette(bitmap.Palette());
  const FrameRows rows = RowsOf(frame);
  for (int y = 0; y < rows.height; ++y) {
    RowProgress(frame, y, rows.height);
    const uint8_t* in = reader.RowAddress(y);
    uint8_t* out = rows.Row(y);
    picture::UnpackRow<1>(in, out, static_cast<size_t>(rows.width));
  }
}

// A colour of a 24-bit row, its three bytes in stored order (blue lowest),
// and the index it got.
struct TRecentColor {
  uint32_t Color = 0;
  int32_t Index = -1;  // -1: empty
};

// Every distinct colour gets a table entry in the order first seen. Runs of
// repeated colours are answered by a ring of the 8 most recent colours,
// searched from the latest backwards, before the table is searched.
void ImportRows24(TGIFSubImage& frame, const color::TDIBReader& reader) {
  TGIFColorMap& colors = frame.LocalColorMap();
  std::array<TRecentColor, 8> recent{};
  int recentSlot = 0;
  const FrameRows rows = RowsOf(frame);
  for (int y = 0; y < rows.height; ++y) {
    RowProgress(frame, y, rows.height);
    const uint8_t* in = reader.RowAddress(y);
    uint8_t* out = rows.Row(y);
    for (int x = 0; x < rows.width; ++x) {
      const uint8_t* p = in + 3 * static_cast<size_t>(x);
      const uint32_t color =
          p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
      int index = -1;
      int slot = recentSlot;
      for (int k = 0; k < 8; ++k) {
        const TRecentColor& entry = recent[static_cast<size_t>(slot)];
        if (entry.Index < 0) break;
        if (entry.Color == color) {
          index = entry.Index;
          recentSlot = slot;
          break;
        }
        slot = (slot + 7) % 8;
      }
      if (index < 0) {
        // Taken as a colour value, the table entry holds the bytes in stored
        // order (blue first); they are put right after the last row.
        index = colors.AppendUniqueColor(color);
        recentSlot = (recentSlot + 1) % 8;
        recent[static_cast<size_t>(recentSlot)] = {color, index};
      }
      out[x] = static_cast<uint8_t>(index);
    }
  }
  for (TGIFColor& entry : colors.Colors()) std::swap(entry.Red, entry.Blue);
}

// The mask of a bitmap whose transparent flag is set: white where a pixel has
// the transparent colour, which is the colour of the bottom-left pixel.
std::unique_ptr<picture::TBitmap> MaskOfTransparentColor(const picture::TBitmap& bitmap) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  const picture::TColor transparent = bitmap.PixelColor(0, height - 1);
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  std::vector<uint8_t> bits(rowBytes * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bits.data() + rowBytes * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x)
      if (bitmap.PixelColor(x, y) == transparent)
        picture::OrPacked(row, static_cast<size_t>(x), 1, 1);
  }
  return picture::CreateMonochromeBitmap(width, height, bits, rowBytes);
}

// The import proper. `reducible` is a bitmap with the source's pixels that
// the reduction may convert in place; when none is given, a copy of the
// source is made for it (sharing the pixels until converted), so the caller's
// picture keeps its format. With `useUp` the reduction may also give the
// reducible bitmap's rows back as it maps them; the source is then not read
// again.
void ImportBitmapFrom(TGIFSubImage& frame, const picture::TBitmap& source,
                      picture::TBitmap* reducible, bool useUp = false) {
  frame.Reset();
  if (source.IsEmpty()) return;
  CheckGIFSides(source.Width(), source.Height());
  frame.SetWidth(source.Width());
  frame.SetHeight(source.Height());

  // Owned here, not by the frame, while the rows are read: the colour-table
  // changes below drop the frame's cached rendering.
  picture::TPixelFormat format = source.PixelFormat();
  std::unique_ptr<picture::TBitmap> rendered;
  if (IsIndexedFormat(format)) {
    rendered = std::make_unique<picture::TBitmap>();
    rendered->Assign(&source);
  } else {
    const TGIFDocumentServices* document = frame.Document;
    const color::TPaletteChoice choice = document ? document->ReductionChoice : color::pcCube216;
    const color::TDiffusionKind kind = document ? document->DitherChoice : color::dkNearest;
    const int bits = document ? document->QuantizeBits : 8;
    const color::TColorFit fit = document ? document->ColorFit : color::cfOctree;
    if (useUp) {
      // Read as stored, a row at a time: converting the whole picture first
      // would hold it twice.
      rendered = color::ReduceRowsToPalette(*reducible, choice, kind, bits, nullptr, fit, true);
    } else if (reducible != nullptr) {
      rendered = color::ReduceToPalette(*reducible, choice, kind, bits, nullptr, fit);
    } else {
      // The copy is ours alone: its rows are read as 24-bit rows one at a
      // time rather than converted whole beside the source's.
      picture::TBitmap copy;
      copy.Assign(&source);
      rendered = color::ReduceRowsToPalette(copy, choice, kind, bits, nullptr, fit);
    }
    format = rendered->PixelFormat();
  }

  // The bounds above allocated the pixels, all 0, so they are only made when
  // missing.
  if (frame.Pixels() == nullptr) frame.AllocatePixels();
  NotifyFrameProgress(frame, picture::ProgressStage::Starting, 0, false);
  auto paletteDirty = [&frame] {
    return frame.Document != nullptr && frame.Document->DocumentPaletteDirty();
  };
  try {
    if (!IsIndexedFormat(format) && format != picture::pf24bit) format = picture::pf24bit;
    {
      color::TDIBReader reader(*rendered, format);
      switch (format) {
        case picture::pf1bit:
          ImportRows1(frame, *rendered, reader);
          break;
        case picture::pf4bit:
          ImportRows4(frame, *rendered, reader);
          break;
        case picture::pf8bit:
          ImportRows8(frame, *rendered, reader);
          break;
        default:
          ImportRows24(frame, reader);
          break;
      }
    }
    frame.SetRenderedBitmap(std::move(rendered));
    if (source.Transparent) {
      std::unique_ptr<picture::TBitmap> mask = MaskOfTransparentColor(source);
      TransparencyFromMask(frame, *mask);
    }
  } catch (...) {
    NotifyFrameProgress(frame, picture::ProgressStage::Ending, 0, paletteDirty());
    throw;
  }
  NotifyFrameProgress(frame, picture::ProgressStage::Ending, 100, paletteDirty());
}

}  // namespace

void ImportBitmap(TGIFSubImage& frame, const picture::TBitmap& source) {
  ImportBitmapFrom(frame, source, nullptr);
}

void ImportBitmapUsingUp(TGIFSubImage& frame, picture::TBitmap& source) {
  // A transparent bitmap's mask is made from its pixels after the reduction.
  if (source.Transparent) {
    ImportBitmapFrom(frame, source, nullptr);
  } else {
    ImportBitmapFrom(frame, source, &source, true);
  }
  source.Assign(nullptr);
}

void DrawGraphicOnBitmap(picture::TBitmap& bitmap, const picture::TGraphic& graphic) {
  // A JPEG decodes before the bitmap is sized: when its data is damaged the
  // error comes before a picture-sized bitmap is made and filled for it.
  if (const auto* jpeg = dynamic_cast<const codec::TJPEGImage*>(&graphic)) jpeg->DIBNeeded();
  // The format goes first: sizing a bitmap of another format and then
  // converting it would make its pixels twice. A new bitmap is white either
  // way.
  bitmap.SetPixelFormat(picture::pf24bit);
  bitmap.SetHeight(graphic.Height());
  bitmap.SetWidth(graphic.Width());
  graphic.Draw(bitmap.Canvas(), picture::TRect{0, 0, graphic.Width(), graphic.Height()});
}

void ImportGraphic(TGIFSubImage& frame, const picture::TGraphic& source) {
  frame.Reset();
  if (source.IsEmpty()) return;
  CheckGIFSides(source.Width(), source.Height());
  const bool drawn = DrawsOnImport(source);
  picture::TBitmap bitmap;
  if (drawn) {
    try {
      DrawGraphicOnBitmap(bitmap, source);
    } catch (...) {
      bitmap.Assign(&source);
    }
  } else {
    try {
      bitmap.Assign(&source);
    } catch (...) {
      DrawGraphicOnBitmap(bitmap, source);
    }
  }
  // The temporary bitmap is ours: the reduction may give its rows back as it
  // maps them, so that a large picture is not held whole beside its
  // reduction.
  ImportBitmapFrom(frame, bitmap, &bitmap, true);
  if (std::unique_ptr<picture::TBitmap> mask = MaskOfGraphic(source))
    TransparencyFromMask(frame, *mask);
}

void TransparencyFromMask(TGIFSubImage& frame, picture::TBitmap& mask) {
  TGIFColorMap& colors = frame.LocalColorMap();
  colors.SortByUsage();
  if (colors.Count() == 0 || colors.Count() == 256) return;
  const int transparent = colors.AppendColor(0x000000);

  // A mask pixel is transparent exactly when it is not black, whatever
  // colour table or depth the mask came with. A monochrome mask is read as
  // it is (its two table entries decide); any other is read at 24 bits.
  const FrameRows rows = RowsOf(frame);
  const int height = std::min(rows.height, mask.Height());
  const int width = std::min(rows.width, mask.Width());
  bool anySet = false;
  if (mask.PixelFormat() == picture::pf1bit) {
    // Without a table of its own a monochrome bitmap is black and white.
    const auto table = mask.ColorTable();
    std::array<bool, 2> clear{false, true};
    if (table.size() >= 2) {
      for (size_t i = 0; i < 2; ++i)
        clear[i] = (table[i].Blue | table[i].Green | table[i].Red) != 0;
    }
    color::TDIBReader reader(mask, picture::pf1bit);
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = reader.RowAddress(y);
      uint8_t* out = rows.Row(y);
      for (int x = 0; x < width; ++x) {
        if (clear[picture::GetPacked(in, static_cast<size_t>(x), 1)]) {
          out[x] = static_cast<uint8_t>(transparent);
          anySet = true;
        }
      }
    }
  } else {
    color::TDIBReader reader(mask, picture::pf24bit);
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = reader.RowAddress(y);
      uint8_t* out = rows.Row(y);
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = in + 3 * static_cast<size_t>(x);
        if ((p[0] | p[1] | p[2]) != 0) {
          out[x] = static_cast<uint8_t>(transparent);
          anySet = true;
        }
      }
    }
  }

  if (!anySet) {
    colors.DeleteColor(transparent);
    return;
  }
  std::unique_ptr<TGIFExtension> extension =
      TGIFGraphicControlExtension::Class().CreateForFrame(&frame);
  auto& control = static_cast<TGIFGraphicControlExtension&>(*extension);
  control.SetTransparentColor(true);
  control.SetTransparentIndex(static_cast<uint8_t>(transparent));
  frame.ExtensionList().AppendItem(std::move(extension));
}

// ---------------------------------------------------------------------------
// Icons and metafiles: drawn rather than converted, and their masks (white
// where transparent) come from the platform: the icon's AND mask, the area a
// metafile leaves unpainted (played over white and over black, the pixels
// that differ).

bool DrawsOnImport(const picture::TGraphic& graphic) {
  return dynamic_cast<const codec::TIcon*>(&graphic) != nullptr ||
         dynamic_cast<const wmf::TMetafile*>(&graphic) != nullptr;
}

std::unique_ptr<picture::TBitmap> MaskOfGraphic(const picture::TGraphic& graphic) {
  if (const auto* icon = dynamic_cast<const codec::TIcon*>(&graphic)) return icon->MaskBitmap();
  if (const auto* metafile = dynamic_cast<const wmf::TMetafile*>(&graphic))
    return metafile->CreateMask();
  if (const auto* png = dynamic_cast<const codec::TPNGImage*>(&graphic)) return png->MaskBitmap();
  return nullptr;
}

}  // namespace gifengine::frame
