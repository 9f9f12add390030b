// Text output of metafile playback: the font a logical font record asks for
// is picked among the system's fonts through fontconfig, the record's bytes
// are decoded by the font's character set, and the glyphs are laid out with
// the metrics the graphics interface uses (cell height from the face's
// Windows ascent and descent, average width from its lower-case letters,
// whole-pixel advances) and drawn by Cairo without antialiasing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture/graphic.h"
#include "wmf/wmf_objects.h"
#include "wmf/wmf_painter.h"

namespace gifengine::wmf {

// Text alignment flags.
inline constexpr uint16_t kTaUpdateCP = 0x0001;
inline constexpr uint16_t kTaRight = 0x0002;
inline constexpr uint16_t kTaCenter = 0x0006;
inline constexpr uint16_t kTaHorizontalMask = 0x0006;
inline constexpr uint16_t kTaBottom = 0x0008;
inline constexpr uint16_t kTaBaseline = 0x0018;
inline constexpr uint16_t kTaVerticalMask = 0x0018;
inline constexpr uint16_t kTaRtlReading = 0x0100;

// One character of a decoded string and the bytes it came from.
struct TTextChar {
  uint32_t Code = 0;  // Unicode
  size_t FirstByte = 0;
  size_t ByteCount = 1;
};

// Decodes the bytes of a string in a font's character set. Unknown or
// undecodable bytes become one replacement character each, so every byte
// belongs to exactly one character.
std::vector<TTextChar> DecodeText(std::span<const uint8_t> bytes, const TFontObject& font);

// The fontconfig families tried after the face a record names, best
// first: the metric-compatible stand-in of the Windows core face of the
// font's kind, then the DejaVu family of that kind.
std::vector<std::string> FallbackFamilies(const TFontObject& font);

// The character a glyph index stands for in the usual TrueType glyph
// order (the first 258 glyphs of the core Windows faces), or 0.
uint32_t StandardGlyphCharacter(uint16_t glyph);

struct TTextRequest {
  const TFontObject* Font = nullptr;
  double ScaleX = 1, ScaleY = 1;  // device pixels per logical unit (magnitudes)
  double RefX = 0, RefY = 0;      // the reference point, absolute device pixels
  uint16_t Align = 0;
  picture::TColor TextColor = 0;
  picture::TColor BkColor = 0xFFFFFF;
  bool Opaque = false;   // background mode: fill behind the characters
  double CharExtra = 0;  // device pixels added after every character
  // Set by SetTextJustification: device pixels spread over the break
  // characters (spaces) of the string.
  double BreakExtra = 0;
  int BreakCount = 0;
  std::span<const uint8_t> Bytes;
  // The bytes are 16-bit glyph indices of the font rather than characters.
  bool GlyphIndices = false;
  // Characters run from right to left (Hebrew and Arabic reading order).
  bool RightToLeft = false;
  // The device context mirrors its x axis: alignment and escapement are
  // mirrored, the glyphs are not.
  bool Mirrored = false;
  // Advances from the reference point, in device pixels: one per byte
  // (one per glyph index), or empty for the font's own. DxY, when not
  // empty, moves each next character vertically (down is positive).
  std::vector<double> Dx;
  std::vector<double> DxY;
  // The rectangle of an extended text record (absolute device pixels).
  bool FillRect = false;
  bool ClipToRect = false;
  double RectLeft = 0, RectTop = 0, RectRight = 0, RectBottom = 0;
};

// Where the text ended: the device offset from the reference point to the
// end of the run along its baseline, for the current position.
struct TTextAdvance {
  double X = 0;
  double Y = 0;
};

TTextAdvance DrawText(TPainter& painter, const TTextRequest& request);

}  // namespace gifengine::wmf
