// The program's conversion of a picture file to GIF, for the fuzz targets of
// each reader: load the picture, copy it into a GIF document, save that.
// Nothing lowers the pixel limit, so an input costs what the same file costs
// a user.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "gif/gif_image.h"
#include "picture/graphic.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace fuzz {

inline int ConvertPictureToGif(gifengine::picture::TGraphic& picture,
                               std::span<const uint8_t> bytes) {
  gifengine::platform::TSpanStream input(bytes);
  try {
    picture.LoadFromStream(input);
  } catch (const gifengine::platform::Exception&) {
    return 0;  // the program reports a load failure and goes on
  }
  gifengine::platform::TMemoryStream saved;
  try {
    gifengine::gif::TGIFImage document;
    document.Assign(&picture);
    document.SaveToStream(saved);
  } catch (const gifengine::platform::Exception&) {
    // An error while importing or saving stops the program's run with a
    // message (too many colours, an empty picture): not a fault.
    return 0;
  }
  // What the engine wrote must read back.
  gifengine::gif::TGIFImage again;
  saved.SetPosition(0);
  try {
    again.LoadFromStream(saved);
  } catch (const gifengine::platform::Exception&) {
    std::abort();
  }
  return 0;
}

}  // namespace fuzz
