/*
 * Turns a picture of any supported kind into the content of a GIF document. The kind comes from
 * the options or, for Auto, from the stream's first bytes. A GIF goes straight to the document's
 * own loader and ignores the reduction settings. Any other picture is decoded by its own class
 * under the document's limits, then copied in, reduced by the settings stored on the document
 * beforehand.
 */
#include "api/picture_import.h"

#include <cstring>
#include <memory>

#include "codec/icon.h"
#include "codec/jpeg_image.h"
#include "picture/bitmap.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "wmf/metafile.h"

namespace gifengine {

using namespace color;  // the palette and dither enumerators

namespace {

TPaletteChoice ChoiceOf(PaletteMethod method) {
  switch (method) {
    case PaletteMethod::Cube216:
      return pcCube216;
    case PaletteMethod::Optimized:
      return pcOptimized;
    case PaletteMethod::OptimizedSystem:
      return pcOptimizedSystem;
    case PaletteMethod::Gray256:
      return pcGray256;
    case PaletteMethod::Gray4:
      return pcSystemGray4;
    case PaletteMethod::BlackWhite:
      return pcBlackWhite;
    case PaletteMethod::System20:
      return pcSystem20;
    case PaletteMethod::Halftone:
      return pcHalftone;
  }
  // Reached only by a number cast to the enum that matches no enumerator.
  throw platform::EConvertError("Unknown palette method");
}

TDiffusionKind KindOf(Dither dither) {
  switch (dither) {
    case Dither::Nearest:
      return dkNearest;
    case Dither::FloydSteinberg:
      return dkFloydSteinberg;
    case Dither::Stucki:
      return dkStucki;
    case Dither::Sierra:
      return dkSierra;
    case Dither::JarvisJudiceNinke:
      return dkJarvisJudiceNinke;
    case Dither::StevensonArce:
      return dkStevensonArce;
    case Dither::Burkes:
      return dkBurkes;
  }
  throw platform::EConvertError("Unknown dither kind");
}

// 2 to 256 colours, rounded up to a power of two: its exponent.
int BitsForColors(int colors) {
  // 17 colours give 5 bits (32 entries) and 256 give 8; the least is 1 bit, for 2 colours.
  if (colors < 2 || colors > 256) throw platform::EConvertError("Colors must be 2 to 256");
  int bits = 1;
  while ((1 << bits) < colors) ++bits;
  return bits;
}

std::unique_ptr<picture::TGraphic> PictureOf(PictureKind kind) {
  switch (kind) {
    case PictureKind::Bmp:
      return std::make_unique<picture::TBitmap>();
    case PictureKind::Jpeg:
      return std::make_unique<codec::TJPEGImage>();
    case PictureKind::Icon:
      return std::make_unique<codec::TIcon>();
    case PictureKind::Metafile:
      return std::make_unique<wmf::TMetafile>();
    // A GIF never gets this far from ImportPicture, so there Auto means that sniffing recognised
    // nothing.
    case PictureKind::Auto:
    case PictureKind::Gif:
      break;
  }
  throw platform::EInvalidGraphic("Unknown picture format");
}

}  // namespace

PictureKind SniffPicture(platform::TStream& stream) {
  uint8_t head[4] = {};
  const int64_t start = stream.Position();
  const size_t got = stream.Read(head, sizeof head);
  // Put back before any test, so the chosen loader sees the signature again.
  stream.SetPosition(start);
  // Each test checks got first: a short stream leaves zeros in head, which must not pass for
  // signature bytes.
  if (got >= 3 && std::memcmp(head, "GIF", 3) == 0) return PictureKind::Gif;
  if (got >= 2 && head[0] == 'B' && head[1] == 'M') return PictureKind::Bmp;
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return PictureKind::Jpeg;
  if (got >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0)
    return PictureKind::Icon;
  // A placeable metafile's key, or a plain one's header (memory or disk
  // type, 9 words long).
  if (got >= 4 && head[0] == 0xD7 && head[1] == 0xCD && head[2] == 0xC6 && head[3] == 0x9A)
    return PictureKind::Metafile;
  if (got >= 4 && (head[0] == 1 || head[0] == 2) && head[1] == 0 && head[2] == 9 && head[3] == 0)
    return PictureKind::Metafile;
  return PictureKind::Auto;
}

void ImportPicture(gif::TGIFImage& document, platform::TStream& stream,
                   const ImportOptions& options) {
  PictureKind kind = options.kind;
  if (kind == PictureKind::Auto) kind = SniffPicture(stream);
  if (kind == PictureKind::Gif) {
    document.LoadFromStream(stream);
    return;
  }
  // Set before the picture is read, so an invalid option raises before any decoding is done.
  document.ReductionChoice = ChoiceOf(options.palette);
  document.QuantizeBits = BitsForColors(options.colors);
  document.DitherChoice = KindOf(options.dither);
  document.ColorFit = options.fit == ColorFit::Refined ? cfRefined : cfOctree;
  std::unique_ptr<picture::TGraphic> picture = PictureOf(kind);
  {
    // The block confines these limits to the picture's load; they are lifted before the copy into
    // the document starts.
    platform::TLimitScope limits(document.LoadLimits);
    picture->LoadFromStream(stream);
  }
  // A bitmap that is ours alone gives its rows up as they are reduced.
  if (auto* bitmap = dynamic_cast<picture::TBitmap*>(picture.get())) {
    // Leaves the bitmap's pixels spent, which is fine as it is destroyed on return.
    document.CopyFromUsingUp(*bitmap);
  } else {
    document.CopyFrom(picture.get());
  }
}

}  // namespace gifengine
