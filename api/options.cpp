/*
 * Reads and sets the process's default load limits through the platform layer.
 */
#include <gifengine/options.h>

#include "platform/limits.h"

namespace gifengine {

LoadOptions DefaultLoadOptions() {
  LoadOptions options;
  options.max_picture_pixels = platform::PixelLimit();
  options.max_document_pixels = platform::DocumentPixelLimit();
  options.max_frames = platform::FrameLimit();
  return options;
}

void SetDefaultLoadOptions(const LoadOptions& options) {
  // An empty option leaves its limit as it stands, so a caller can change one limit without
  // knowing the others.
  if (options.max_picture_pixels) platform::SetPixelLimit(*options.max_picture_pixels);
  if (options.max_document_pixels) platform::SetDocumentPixelLimit(*options.max_document_pixels);
  if (options.max_frames) platform::SetFrameLimit(*options.max_frames);
}

}  // namespace gifengine
