// Frame i of an animation as a viewer shows it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gifengine/export.h>
#include <gifengine/types.h>

namespace gifengine {

class Document;
struct CompositorImpl;

// Lays frames on the logical screen with their disposal (Keep, Background:
// cleared to transparent, Previous: restored) and transparency; pixels no
// frame covered are transparent black. Rendering frame i + 1 after frame i
// draws one frame; going back starts again from the first. No allocation
// per frame once the first one with Disposal::Previous is seen.
class GIFENGINE_API Compositor {
 public:
  // The document must outlive the compositor and stay as it is.
  explicit Compositor(const Document& document);
  ~Compositor();
  Compositor(Compositor&& other) noexcept;
  Compositor& operator=(Compositor&& other) noexcept;
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // The logical screen's size: every rendered picture's size.
  int Width() const;
  int Height() const;

  // Writes frame `index` as composed into out: Height() rows of `stride`
  // bytes (at least 4 x Width()), 4 bytes per pixel, straight (not
  // premultiplied) alpha. Raises Error for an index past the last frame.
  void Render(size_t index, uint8_t* out, size_t stride, PixelFormat format = PixelFormat::Rgba);

 private:
  CompositorImpl* impl_;
};

}  // namespace gifengine
