// The edge between the public face and the engine: what a Document and a
// Compositor hold, and the translation of the engine's errors into Error.
#pragma once

#include <gifengine/document.h>
#include <gifengine/error.h>

#include <string>
#include <vector>

#include "gif/compositor.h"
#include "gif/gif_image.h"

namespace gifengine {

struct DocumentImpl {
  gif::TGIFImage image;
  // The comment extensions' texts, gathered once after a load.
  std::vector<std::string> comments;
};

struct CompositorImpl {
  explicit CompositorImpl(const gif::TGIFImage& document) : image(document), compositor(document) {}
  const gif::TGIFImage& image;
  gif::TGIFCompositor compositor;
};

// The engine document behind a Document; raises for a moved-from one.
DocumentImpl* DocumentImplOf(const Document& document);

// "List index out of bounds (index)" as EListError.
[[noreturn]] void RaiseIndexError(size_t index);
// Raises that for an index past the last frame a viewer shows.
void CheckFrameIndex(const gif::TGIFImage& image, size_t index);

// Raises the exception in flight again as an Error: the engine's own
// (platform::Exception) with its class name and message, std::bad_alloc as
// EOutOfMemory, anything else derived from std::exception as Exception. An
// Error passes unchanged. Call only inside a catch block.
[[noreturn]] void RethrowAsError();

// Runs body, turning whatever it raises into an Error.
template <class Body>
auto Guarded(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    RethrowAsError();
  }
}

}  // namespace gifengine
