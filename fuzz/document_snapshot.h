// What a loaded GIF document holds, in plain values, so that two loads (ours
// and giflib's, or ours before and after a save) can be compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"

namespace fuzz {

struct FrameSnapshot {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<uint8_t> localColors;  // r, g, b triplets
  std::vector<uint8_t> pixels;
  bool operator==(const FrameSnapshot&) const = default;
};

struct DocumentSnapshot {
  std::vector<uint8_t> globalColors;
  std::vector<FrameSnapshot> frames;  // frames with an image, in file order
  int extensions = 0;                 // over all frames
  bool operator==(const DocumentSnapshot&) const = default;
};

inline std::vector<uint8_t> Triplets(const gifengine::frame::TGIFColorMap& map) {
  std::vector<uint8_t> out;
  for (const gifengine::frame::TGIFColor& c : map.Colors()) {
    out.push_back(c.Red);
    out.push_back(c.Green);
    out.push_back(c.Blue);
  }
  return out;
}

// Frames without an image (a run of extensions) are counted only through
// their extensions: saving writes those before the next image, where they
// load as that image's.
inline DocumentSnapshot Snapshot(const gifengine::gif::TGIFImage& document) {
  DocumentSnapshot out;
  out.globalColors = Triplets(document.GlobalColorMap());
  for (const auto& frame : document.FrameList()) {
    out.extensions += frame->ExtensionList().ItemCount();
    if (frame->IsEmpty()) continue;
    FrameSnapshot f;
    f.left = frame->Left();
    f.top = frame->Top();
    f.width = frame->Width();
    f.height = frame->Height();
    f.interlaced = frame->IsInterlaced();
    f.localColors = Triplets(frame->LocalColorMap());
    f.pixels.assign(frame->Pixels(), frame->Pixels() + frame->PixelBytes());
    out.frames.push_back(std::move(f));
  }
  return out;
}

}  // namespace fuzz
