// Import of pictures into a GIF frame: a bitmap's pixels become the frame's
// colour indices and its colour table the frame's local table (bitmaps deeper
// than 8 bits are first reduced to a palette with the document's settings);
// icons, metafiles and other graphics are first turned into a bitmap, and the
// transparent area of icons and metafiles becomes a transparent colour.
//
// Progress goes to the frame's document with the frame as sender and the
// message "Converting...". A failed import leaves the frame partly filled;
// the document discards such a frame.
#pragma once

#include <memory>

#include "picture/bitmap.h"
#include "picture/graphic.h"

namespace gifengine::frame {

class TGIFSubImage;

// The largest width or height a GIF frame can hold. A larger picture is
// refused with a GIFException naming its size rather than imported cut.
inline constexpr int kMaxGIFSide = 0xFFFF;

// Bitmaps of 1, 4 and 8 bits per pixel keep their colour table and indices;
// others go through ReduceToPalette with the document's ReductionChoice,
// DitherChoice and QuantizeBits. The imported bitmap (a copy of the source or
// the reduced bitmap) becomes the frame's cached rendering. The source is not
// changed. A 24-bit result of more than 256 colours raises "Color table
// overflow".
void ImportBitmap(TGIFSubImage& frame, const picture::TBitmap& source);

// The same import, for a caller that has no further use for the bitmap: a
// deep picture's rows are given back as they are reduced, so that it and the
// frame's indices are not held whole together. The bitmap is left empty.
void ImportBitmapUsingUp(TGIFSubImage& frame, picture::TBitmap& source);

// Icons and metafiles are drawn on a 24-bit bitmap (the platform's conversion
// when drawing fails); other graphics are converted by the platform (drawn
// when that fails). The bitmap is then imported, and for icons and metafiles
// their mask makes the transparency.
void ImportGraphic(TGIFSubImage& frame, const picture::TGraphic& source);

// Sizes the bitmap to the graphic, makes it 24 bits per pixel and draws the
// graphic at (0, 0) on it. Nothing is painted first.
void DrawGraphicOnBitmap(picture::TBitmap& bitmap, const picture::TGraphic& graphic);

// Makes every frame pixel under a non-black mask pixel transparent: sorts the
// local table by use, appends black as the transparent colour and adds a
// graphic control extension naming it. Nothing happens when the table is
// empty or full, and the black entry is taken back when no pixel is under the
// mask. The mask may be converted in place.
void TransparencyFromMask(TGIFSubImage& frame, picture::TBitmap& mask);

// The mask of a graphic's transparent area (non-black where transparent):
// the icon's AND mask, the area a metafile leaves unpainted, a PNG's pixels
// of alpha 0; none for other graphics or when the graphic gives none.
std::unique_ptr<picture::TBitmap> MaskOfGraphic(const picture::TGraphic& graphic);

// Whether the graphic is drawn rather than converted on import (icons and
// metafiles).
bool DrawsOnImport(const picture::TGraphic& graphic);

}  // namespace gifengine::frame
