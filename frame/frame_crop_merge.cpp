#include "frame/frame_crop_merge.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <vector>

#include "frame/document_services.h"
#include "frame/extensions.h"
#include "frame/gif_header.h"
#include "platform/buffers.h"

namespace gifengine::frame {

picture::TRect IntersectRects(const picture::TRect& a, const picture::TRect& b) {
  return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
}

bool IsEmptyRect(const picture::TRect& rect) {
  return rect.Left >= rect.Right || rect.Top >= rect.Bottom;
}

bool FrameUsesIndex(const TGIFSubImage& frame, uint8_t index) {
  if (frame.Pixels() == nullptr || frame.PixelBytes() <= 0) return false;
  const uint8_t* begin = frame.Pixels();
  return std::find(begin, begin + frame.PixelBytes(), index) != begin + frame.PixelBytes();
}

bool IsFullyTransparent(const TGIFSubImage& frame) {
  if (frame.IsEmpty() || !frame.IsTransparent || frame.ControlExtension == nullptr) return false;
  const uint8_t t = frame.ControlExtension->TransparentIndex();
  const uint8_t* begin = frame.Pixels();
  return std::all_of(begin, begin + frame.PixelBytes(), [t](uint8_t p) { return p == t; });
}

void TGIFSubImage::CropTransparentBorders() {
  // The transparent index lives in the control extension; a frame marked
  // transparent without one has nothing to crop by.
  if (IsEmpty() || !IsTransparent || ControlExtension == nullptr) return;
  const uint8_t t = ControlExtension->TransparentIndex();
  const int width = Width();
  const uint8_t* pixels = pixels_.get();
  auto row = [&](int y) { return pixels + static_cast<size_t>(y) * static_cast<size_t>(width); };
  auto columnIsClear = [&](int x, int top, int bottom) {
    for (int y = top; y <= bottom; ++y)
      if (row(y)[x] != t) return false;
    return true;
  };
  auto rowIsClear = [&](int y, int left, int right) {
    const uint8_t* r = row(y);
    return std::all_of(r + left, r + right + 1, [t](uint8_t p) { return p == t; });
  };

  int x0 = 0, x1 = width - 1, y0 = 0, y1 = Height() - 1;
  while (x0 <= x1 && columnIsClear(x0, y0, y1)) ++x0;
  while (x0 <= x1 && columnIsClear(x1, y0, y1)) --x1;
  if (x0 <= x1) {
    while (y0 <= y1 && rowIsClear(y0, x0, x1)) ++y0;
    while (y0 <= y1 && rowIsClear(y1, x0, x1)) --y1;
  }
  if (x0 > x1 || y0 > y1) {
    Reset();
    return;
  }
  if (x0 == 0 && y0 == 0 && x1 == width - 1 && y1 == Height() - 1) return;  // nothing to cut
  // The descriptor holds 16-bit positions: a picture that only starts past
  // 65535 cannot be moved there (nor be seen), so it stays as it is.
  if (Left() + x0 > 0xFFFF || Top() + y0 > 0xFFFF) return;

  const int w = x1 - x0 + 1;
  const int h = y1 - y0 + 1;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::unique_ptr<uint8_t[]> cropped;
  platform::Allocating([&] { cropped = std::make_unique_for_overwrite<uint8_t[]>(count); });
  for (int y = 0; y < h; ++y)
    std::copy_n(row(y0 + y) + x0, w,
                cropped.get() + static_cast<size_t>(y) * static_cast<size_t>(w));
  pixels_ = std::move(cropped);
  pixelBytes_ = static_cast<int>(count);
  // Straight into the descriptor: the picture does not move on the screen,
  // so the logical screen has no reason to change.
  Descriptor.Left = static_cast<uint16_t>(Left() + x0);
  Descriptor.Top = static_cast<uint16_t>(Top() + y0);
  Descriptor.Width = static_cast<uint16_t>(w);
  Descriptor.Height = static_cast<uint16_t>(h);
  DropRenderCache();
}

bool TGIFSubImage::HasRoomForTransparent() const {
  if (localColorMap_->Count() > 0) return localColorMap_->Count() < 256;
  if (Document != nullptr && Document->GlobalColorMap().Count() > 0)
    return Document->GlobalColorMap().Count() < 256;
  return false;
}

uint8_t TGIFSubImage::ChooseTransparentIndex() {
  if (localColorMap_->Count() > 0 || Document == nullptr)
    return static_cast<uint8_t>(localColorMap_->AppendColor(0));

  // On the global table, another frame's transparent index saves a table
  // entry, but only when this frame shows no pixel of that colour: those
  // pixels would vanish. It must also name an entry of the table, or the
  // control extension would refuse it.
  TGIFColorMap& global = Document->GlobalColorMap();
  std::array<bool, 256> used{};
  bool counted = false;
  for (const auto& frame : Document->FrameList()) {
    if (frame.get() == this || !frame->IsTransparent || frame->ControlExtension == nullptr ||
        frame->LocalColorMap().Count() > 0)
      continue;
    const uint8_t index = frame->ControlExtension->TransparentIndex();
    if (index >= global.Count()) continue;
    if (!counted) {
      for (int i = 0; i < pixelBytes_; ++i) used[pixels_[static_cast<size_t>(i)]] = true;
      counted = true;
    }
    if (!used[index]) return index;
  }
  return static_cast<uint8_t>(global.AppendColor(0));
}

void TGIFSubImage::MaskUnchangedPixels(TGIFSubImage* previous) {
  if (IsEmpty() || previous == nullptr || previous->IsEmpty()) return;
  // A frame restored away after its display leaves nothing to compare with.
  if (previous->ControlExtension != nullptr) {
    const uint8_t disposal = previous->ControlExtension->Disposal();
    if (disposal == 2 || disposal == 3) return;
  }
  const picture::TRect area = IntersectRects(FrameRect(), previous->FrameRect());
  if (IsEmptyRect(area)) return;

  const bool wasTransparent = IsTransparent;
  int transparent = -1;  // T; -1 while still to be chosen
  if (wasTransparent) {
    if (ControlExtension == nullptr) return;
    transparent = ControlExtension->TransparentIndex();
  } else if (!HasRoomForTransparent()) {
    return;
  }
  int previousTransparent = -1;  // P
  if (previous->IsTransparent) {
    if (previous->ControlExtension == nullptr) return;  // which pixels it hides is unknown
    previousTransparent = previous->ControlExtension->TransparentIndex();
  }

  const TGIFColorMap& mine = EffectiveColorMap();
  const TGIFColorMap& theirs = previous->EffectiveColorMap();
  const bool sameTable = &mine == &theirs;
  // Colours are compared through copies of the tables: choosing the
  // transparent index may append to one of them.
  const std::vector<TGIFColor> myColors(mine.Colors().begin(), mine.Colors().end());
  const std::vector<TGIFColor> theirColors(theirs.Colors().begin(), theirs.Colors().end());
  auto unchanged = [&](uint8_t p, uint8_t q) {
    if (sameTable && p == q) return true;
    return p < myColors.size() && q < theirColors.size() && myColors[p] == theirColors[q];
  };

  for (int y = area.Top; y < area.Bottom; ++y) {
    uint8_t* mineRow = RowAt(y - Top());
    const uint8_t* theirRow = previous->RowAt(y - previous->Top());
    for (int x = area.Left; x < area.Right; ++x) {
      uint8_t& p = mineRow[x - Left()];
      const uint8_t q = theirRow[x - previous->Left()];
      if (transparent >= 0 && p == transparent) continue;
      if (q == previousTransparent) continue;
      if (!unchanged(p, q)) continue;
      if (transparent < 0) transparent = ChooseTransparentIndex();
      p = static_cast<uint8_t>(transparent);
    }
  }

  if (!wasTransparent && transparent >= 0) {
    TGIFGraphicControlExtension* control = ControlExtension;
    if (control == nullptr) {
      auto created = std::make_unique<TGIFGraphicControlExtension>(this);
      control = created.get();
      extensionList_->AppendItem(std::move(created));
    }
    control->SetTransparentColor(true);
    control->SetTransparentIndex(static_cast<uint8_t>(transparent));
  }
  DropRenderCache();
}

}  // namespace gifengine::frame
