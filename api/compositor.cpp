/*
 * Draws a document's frames into the caller's pixel buffer. The impl refers to the Document's
 * image and does not copy it, so the Document's impl must live at least as long. Moving the
 * Document is fine, since its impl stays at the same address.
 */
#include <gifengine/compositor.h>

#include <memory>

#include "api/boundary.h"
#include "platform/exceptions.h"

namespace gifengine {

Compositor::Compositor(const Document& document) : impl_(nullptr) {
  impl_ = Guarded(
      [&] { return std::make_unique<CompositorImpl>(DocumentImplOf(document)->image).release(); });
}

Compositor::~Compositor() {
  std::unique_ptr<CompositorImpl> owned(impl_);
}

Compositor::Compositor(Compositor&& other) noexcept : impl_(other.impl_) {
  other.impl_ = nullptr;
}

// The old impl is deleted on return; self-assignment must skip this, or the object would lose its
// own impl.
Compositor& Compositor::operator=(Compositor&& other) noexcept {
  if (this != &other) {
    std::unique_ptr<CompositorImpl> old(impl_);
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

namespace {
gif::TGIFCompositor& CompositorOf(CompositorImpl* impl) {
  if (impl == nullptr) throw platform::EInvalidGraphicOperation("Compositor was moved from");
  return impl->compositor;
}
}  // namespace

int Compositor::Width() const {
  return Guarded([&] { return CompositorOf(impl_).Width(); });
}

int Compositor::Height() const {
  return Guarded([&] { return CompositorOf(impl_).Height(); });
}

void Compositor::Render(size_t index, uint8_t* out, size_t stride, PixelFormat format) {
  Guarded([&] {
    gif::TGIFCompositor& compositor = CompositorOf(impl_);
    // Both pixel orders take four bytes a pixel, so a width of 100 needs a stride of 400 or more.
    if (stride < static_cast<size_t>(compositor.Width()) * 4)
      throw platform::EConvertError("Stride is shorter than a row");
    // Must come before the cast to int below, which could otherwise change a huge index.
    CheckFrameIndex(impl_->image, index);
    compositor.ComposeFrame(static_cast<int>(index));
    compositor.CopyTo(
        out, stride, format == PixelFormat::Bgra ? gif::TPixelOrder::Bgra : gif::TPixelOrder::Rgba);
  });
}

}  // namespace gifengine
