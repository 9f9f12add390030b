#include "gif/compositor.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "platform/limits.h"
#include "platform/stream_helpers.h"

namespace gifengine::gif {

using frame::TGIFGraphicControlExtension;
using frame::TGIFSubImage;

namespace {

// Disposal methods as the graphic control extension stores them.
constexpr uint8_t kDisposeBackground = 2;
constexpr uint8_t kDisposePrevious = 3;

// A pixel word holding the bytes red, green, blue, alpha in memory order,
// whatever the machine's byte order.
uint32_t PixelWord(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  const uint8_t bytes[4] = {red, green, blue, alpha};
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

TGIFCompositor::TGIFCompositor(const TGIFImage& document)
    : document_(document),
      width_(std::max(document.ScreenWidth(), 0)),
      height_(std::max(document.ScreenHeight(), 0)) {
  // A few header bytes can claim a 65535 x 65535 screen: the canvas is held
  // to the document's picture limit like any bitmap.
  platform::TLimitScope limits(document.LoadLimits);
  canvas_.assign(static_cast<size_t>(platform::CheckedPixelCount(width_, height_)), 0u);
}

int TGIFCompositor::FrameCount() const {
  return document_.FrameList().ItemCount();
}

int TGIFCompositor::ShownFrameCount(const TGIFImage& document) {
  const int count = document.FrameList().ItemCount();
  if (count == 0) return 0;
  const TGIFSubImage& last = *document.FrameList().FrameAt(count - 1);
  const bool noImage = last.IsEmpty() && last.Width() == 0 && last.Height() == 0;
  return noImage ? count - 1 : count;
}

const TGIFGraphicControlExtension* TGIFCompositor::ControlOf(const TGIFSubImage& frame) {
  const TGIFGraphicControlExtension* control = nullptr;
  for (const auto& extension : frame.ExtensionList()) {
    if (const auto* found = dynamic_cast<const TGIFGraphicControlExtension*>(extension.get()))
      control = found;
  }
  return control;
}

void TGIFCompositor::Restart() {
  std::fill(canvas_.begin(), canvas_.end(), 0u);
  current_ = -1;
  savedFrame_ = -1;
}

void TGIFCompositor::ComposeFrame(int index) {
  document_.FrameList().FrameAt(index);  // refuses an index out of range
  if (index == current_) return;
  if (index < current_) Restart();
  for (int next = current_ + 1; next <= index; ++next) {
    if (next > 0) Dispose(next - 1);
    Draw(next);
    current_ = next;
  }
}

TGIFCompositor::Area TGIFCompositor::ScreenArea(const TGIFSubImage& frame) const {
  Area area;
  area.left = std::min(frame.Left(), width_);
  area.top = std::min(frame.Top(), height_);
  area.right = std::min(frame.Left() + frame.Width(), width_);
  area.bottom = std::min(frame.Top() + frame.Height(), height_);
  return area;
}

void TGIFCompositor::Dispose(int index) {
  const TGIFSubImage& frame = *document_.FrameList().FrameAt(index);
  const TGIFGraphicControlExtension* control = ControlOf(frame);
  if (control == nullptr) return;
  const Area area = ScreenArea(frame);
  if (area.Empty()) return;
  const size_t span = static_cast<size_t>(area.right - area.left);
  const uint8_t disposal = control->Disposal();
  if (disposal == kDisposeBackground) {
    // Viewers clear to transparent rather than to the background colour,
    // so that the page behind the animation shows.
    for (int y = area.top; y < area.bottom; ++y) {
      uint32_t* row = canvas_.data() + static_cast<size_t>(y) * width_ + area.left;
      std::fill(row, row + span, 0u);
    }
  } else if (disposal == kDisposePrevious && savedFrame_ == index) {
    const uint32_t* saved = saved_.data();
    for (int y = area.top; y < area.bottom; ++y, saved += span) {
      std::copy(saved, saved + span, canvas_.data() + static_cast<size_t>(y) * width_ + area.left);
    }
  }
}

void TGIFCompositor::Draw(int index) {
  const TGIFSubImage& frame = *document_.FrameList().FrameAt(index);
  const TGIFGraphicControlExtension* control = ControlOf(frame);
  const Area area = ScreenArea(frame);
  if (area.Empty()) return;
  const size_t span = static_cast<size_t>(area.right - area.left);

  if (control != nullptr && control->Disposal() == kDisposePrevious) {
    // Keep what the frame covers; its disposal puts it back. The buffer
    // keeps its capacity from frame to frame.
    saved_.resize(span * static_cast<size_t>(area.bottom - area.top));
    uint32_t* saved = saved_.data();
    for (int y = area.top; y < area.bottom; ++y, saved += span) {
      const uint32_t* row = canvas_.data() + static_cast<size_t>(y) * width_ + area.left;
      std::copy(row, row + span, saved);
    }
    savedFrame_ = index;
  }
  // A frame without pixels (a truncated file's last one) shows nothing.
  if (frame.IsEmpty() || frame.PixelBytes() < static_cast<int64_t>(frame.Width()) * frame.Height())
    return;

  // One word per index: the colour table, then opaque black for indices past
  // its end (as the frame's own rendering shows them).
  std::array<uint32_t, 256> table;
  table.fill(PixelWord(0, 0, 0, 255));
  const auto colors = frame.EffectiveColorMap().Colors();
  const size_t count = std::min<size_t>(colors.size(), table.size());
  for (size_t i = 0; i < count; ++i)
    table[i] = PixelWord(colors[i].Red, colors[i].Green, colors[i].Blue, 255);

  const bool transparent = control != nullptr && control->IsTransparentColor();
  const uint8_t key = transparent ? control->TransparentIndex() : 0;
  const size_t frameWidth = static_cast<size_t>(frame.Width());
  const uint8_t* pixels = frame.Pixels();
  for (int y = area.top; y < area.bottom; ++y) {
    const uint8_t* source = pixels + static_cast<size_t>(y - frame.Top()) * frameWidth;
    uint32_t* target = canvas_.data() + static_cast<size_t>(y) * width_ + area.left;
    if (transparent) {
      for (size_t x = 0; x < span; ++x) {
        const uint8_t value = source[x];
        if (value != key) target[x] = table[value];
      }
    } else {
      for (size_t x = 0; x < span; ++x) target[x] = table[source[x]];
    }
  }
}

void TGIFCompositor::CopyTo(uint8_t* out, size_t stride, TPixelOrder order) const {
  const size_t rowBytes = static_cast<size_t>(width_) * 4;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* source =
        reinterpret_cast<const uint8_t*>(canvas_.data() + static_cast<size_t>(y) * width_);
    uint8_t* target = out + static_cast<size_t>(y) * stride;
    if (order == TPixelOrder::Rgba) {
      std::memcpy(target, source, rowBytes);
    } else {
      for (size_t x = 0; x < rowBytes; x += 4) {
        target[x] = source[x + 2];
        target[x + 1] = source[x + 1];
        target[x + 2] = source[x];
        target[x + 3] = source[x + 3];
      }
    }
  }
}

}  // namespace gifengine::gif
