#include "gif/gif_image.h"

namespace gifengine {

void TGIFImage::DispatchWarning(platform::TPersistent* sender, uint8_t severity,
                                const std::string& message) {
  if (WarningHandler) WarningHandler(sender, severity, message);
}

void TGIFImage::NotifyProgress(platform::TPersistent* sender, platform::ProgressStage stage, int percent,
                               bool redraw, const platform::TRect& rect, const std::string& message) {
  Progress(sender, stage, percent, redraw, rect, message);
}

}  // namespace gifengine
