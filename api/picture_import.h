// Document::Import: which picture class reads the bytes, and how the picture
// becomes a one-frame GIF document.
#pragma once

#include <gifengine/options.h>

#include "gif/gif_image.h"
#include "platform/stream.h"

namespace gifengine {

// The kind of picture the stream's first bytes announce (the stream is put
// back where it stood); Auto when none.
PictureKind SniffPicture(platform::TStream& stream);

// Reads the picture at the stream and imports it into the document, reduced
// as the options say; a GIF is loaded as it is. The document's LoadLimits
// govern the picture's load too.
void ImportPicture(gif::TGIFImage& document, platform::TStream& stream,
                   const ImportOptions& options);

}  // namespace gifengine
