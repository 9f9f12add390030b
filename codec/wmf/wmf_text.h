// Text output of metafile playback: the font a logical font record asks for
// is picked among the system's fonts through fontconfig, the record's bytes
// are decoded by the font's character set, and the glyphs are drawn by Cairo
// without antialiasing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/graphic.h"
#include "codec/wmf/wmf_objects.h"
#include "codec/wmf/wmf_painter.h"

namespace platform::wmf {

// Text alignment flags.
inline constexpr uint16_t kTaUpdateCP = 0x0001;
inline constexpr uint16_t kTaRight = 0x0002;
inline constexpr uint16_t kTaCenter = 0x0006;
inline constexpr uint16_t kTaHorizontalMask = 0x0006;
inline constexpr uint16_t kTaBottom = 0x0008;
inline constexpr uint16_t kTaBaseline = 0x0018;
inline constexpr uint16_t kTaVerticalMask = 0x0018;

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

// The fontconfig family a face name stands for. Only the DejaVu families
// are certain to be there, so the usual faces are mapped onto them by kind.
std::string FamilyForFont(const TFontObject& font);

struct TTextRequest {
  const TFontObject* Font = nullptr;
  double ScaleX = 1, ScaleY = 1;  // device pixels per logical unit (magnitudes)
  double RefX = 0, RefY = 0;      // the reference point, absolute device pixels
  uint16_t Align = 0;
  TColor TextColor = 0;
  TColor BkColor = 0xFFFFFF;
  bool Opaque = false;   // background mode: fill behind the characters
  double CharExtra = 0;  // device pixels added after every character
  std::span<const uint8_t> Bytes;
  // Per-byte advances in device pixels, or empty for the font's own.
  std::vector<double> Dx;
  // The rectangle of an extended text record (absolute device pixels).
  bool FillRect = false;
  bool ClipToRect = false;
  double RectLeft = 0, RectTop = 0, RectRight = 0, RectBottom = 0;
};

// Draws the text; returns its advance along the baseline in device pixels.
double DrawText(TPainter& painter, const TTextRequest& request);

}  // namespace platform::wmf
