// Hand-made metafiles for the player's tests: a builder that writes records
// word by word, and helpers that play a file into a bitmap and show the
// bitmap as letters.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "platform/stream.h"
#include "wmf/metafile.h"

namespace gifengine::wmf {

constexpr picture::TColor kRed = 0x0000FF;
constexpr picture::TColor kBlue = 0xFF0000;
constexpr picture::TColor kGreen = 0x00FF00;

// Builds a metafile record by record; parameters are 16-bit words in file
// order (which for most records is the reverse of the call's arguments).
class TWmfBuilder {
 public:
  TWmfBuilder& Add(uint16_t function, std::initializer_list<int> words) {
    return Add(function, std::vector<int>(words));
  }
  TWmfBuilder& Add(uint16_t function, const std::vector<int>& words) {
    Put32(records_, static_cast<uint32_t>(3 + words.size()));
    Put16(records_, function);
    for (int w : words) Put16(records_, static_cast<uint16_t>(w));
    ++count_;
    return *this;
  }
  // Common records, arguments in call order.
  TWmfBuilder& WindowExt(int x, int y) { return Add(0x020C, {y, x}); }
  TWmfBuilder& WindowOrg(int x, int y) { return Add(0x020B, {y, x}); }
  TWmfBuilder& Pen(int style, int width, picture::TColor color) {
    return Add(0x02FA, {style, width, 0, int(color & 0xFFFF), int(color >> 16)});
  }
  TWmfBuilder& Brush(int style, picture::TColor color, int hatch = 0) {
    return Add(0x02FC, {style, int(color & 0xFFFF), int(color >> 16), hatch});
  }
  TWmfBuilder& Select(int index) { return Add(0x012D, {index}); }
  TWmfBuilder& Delete(int index) { return Add(0x01F0, {index}); }
  TWmfBuilder& Rectangle(int l, int t, int r, int b) { return Add(0x041B, {b, r, t, l}); }
  TWmfBuilder& Ellipse(int l, int t, int r, int b) { return Add(0x0418, {b, r, t, l}); }
  TWmfBuilder& MoveTo(int x, int y) { return Add(0x0214, {y, x}); }
  TWmfBuilder& LineTo(int x, int y) { return Add(0x0213, {y, x}); }
  TWmfBuilder& Polygon(std::initializer_list<std::pair<int, int>> points) {
    std::vector<int> words{int(points.size())};
    for (auto [x, y] : points) {
      words.push_back(x);
      words.push_back(y);
    }
    return Add(0x0324, words);
  }
  TWmfBuilder& PolyFillMode(int mode) { return Add(0x0106, {mode}); }
  TWmfBuilder& Rop2(int mode) { return Add(0x0104, {mode}); }
  TWmfBuilder& IntersectClip(int l, int t, int r, int b) { return Add(0x0416, {b, r, t, l}); }
  TWmfBuilder& ExcludeClip(int l, int t, int r, int b) { return Add(0x0415, {b, r, t, l}); }
  TWmfBuilder& SaveDC() { return Add(0x001E, {}); }
  TWmfBuilder& RestoreDC(int level) { return Add(0x0127, {level}); }
  TWmfBuilder& BkMode(int mode) { return Add(0x0102, {mode}); }
  TWmfBuilder& BkColor(picture::TColor c) { return Add(0x0201, {int(c & 0xFFFF), int(c >> 16)}); }
  TWmfBuilder& TextColor(picture::TColor c) { return Add(0x0209, {int(c & 0xFFFF), int(c >> 16)}); }
  TWmfBuilder& TextAlign(int align) { return Add(0x012E, {align}); }
  // CreateFontIndirect: height, width, escapement, weight and face name.
  TWmfBuilder& Font(int height, const std::string& face, int width = 0, int escapement = 0,
                    int weight = 400) {
    std::vector<int> words{height, width, escapement, escapement, weight, 0, 0, 0, 0};
    AddBytes(words, face + '\0');
    return Add(0x02FB, words);
  }
  TWmfBuilder& TextOut(int x, int y, const std::string& text) {
    std::vector<int> words{int(text.size())};
    AddBytes(words, text);
    words.push_back(y);
    words.push_back(x);
    return Add(0x0521, words);
  }
  // ExtTextOut; the rectangle is written when options ask for one.
  TWmfBuilder& ExtTextOut(int x, int y, int options, std::initializer_list<int> rect,
                          const std::string& text, const std::vector<int>& dx = {}) {
    std::vector<int> words{y, x, int(text.size()), options};
    words.insert(words.end(), rect.begin(), rect.end());
    AddBytes(words, text);
    words.insert(words.end(), dx.begin(), dx.end());
    return Add(0x0A32, words);
  }
  // A null pen and a solid brush: shapes filled without an outline.
  TWmfBuilder& SolidFill(picture::TColor color) {
    return Pen(5, 0, 0).Select(0).Brush(0, color).Select(1);
  }

  std::vector<uint8_t> Plain(int objects = 16) const {
    return Build(false, 0, 0, 0, 0, 0, objects);
  }
  std::vector<uint8_t> Placeable(int l, int t, int r, int b, int inch, int objects = 16) const {
    return Build(true, l, t, r, b, inch, objects);
  }

 private:
  static void Put16(std::vector<uint8_t>& v, uint16_t w) {
    v.push_back(static_cast<uint8_t>(w));
    v.push_back(static_cast<uint8_t>(w >> 8));
  }
  static void Put32(std::vector<uint8_t>& v, uint32_t w) {
    Put16(v, static_cast<uint16_t>(w));
    Put16(v, static_cast<uint16_t>(w >> 16));
  }
  std::vector<uint8_t> Build(bool placeable, int l, int t, int r, int b, int inch,
                             int objects) const {
    std::vector<uint8_t> out;
    if (placeable) {
      Put32(out, 0x9AC6CDD7);
      Put16(out, 0);
      for (int v : {l, t, r, b}) Put16(out, static_cast<uint16_t>(v));
      Put16(out, static_cast<uint16_t>(inch));
      Put32(out, 0);
      uint16_t checksum = 0;
      for (size_t i = 0; i < 20; i += 2)
        checksum ^= static_cast<uint16_t>(out[i] | out[i + 1] << 8);
      Put16(out, checksum);
    }
    std::vector<uint8_t> body = records_;
    Put32(body, 3);  // end of file
    Put16(body, 0);
    Put16(out, 1);
    Put16(out, 9);
    Put16(out, 0x0300);
    Put32(out, static_cast<uint32_t>(9 + body.size() / 2));
    Put16(out, static_cast<uint16_t>(objects));
    Put32(out, 0);
    Put16(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

  // Bytes packed two to a word, low byte first, padded to a whole word.
  static void AddBytes(std::vector<int>& words, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); i += 2)
      words.push_back(uint8_t(bytes[i]) | (i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0) << 8);
  }

  std::vector<uint8_t> records_;
  int count_ = 0;
};

inline void Load(TMetafile& metafile, const std::vector<uint8_t>& bytes) {
  platform::TSpanStream stream(bytes);
  metafile.LoadFromStream(stream);
}

// A 24-bit bitmap of the given colour with the metafile played into the
// rectangle (the whole bitmap by default).
inline std::unique_ptr<picture::TBitmap> Render(const std::vector<uint8_t>& bytes, int width,
                                                int height,
                                                picture::TColor background = picture::clWhite,
                                                picture::TRect rect = {}) {
  TMetafile metafile;
  Load(metafile, bytes);
  auto bitmap = std::make_unique<picture::TBitmap>();
  bitmap->SetPixelFormat(picture::pf24bit);
  bitmap->SetSize(width, height);
  bitmap->Canvas().Brush.Color = background;
  bitmap->Canvas().FillRect(bitmap->Canvas().ClipRect());
  if (rect == picture::TRect{}) rect = {0, 0, width, height};
  metafile.Draw(bitmap->Canvas(), rect);
  return bitmap;
}

// The bitmap as text, one character per pixel: '.' for the background,
// otherwise the letter of the colour ('r', 'g', 'b', 'k' black, 'w' white,
// '?' anything else). Rows end with '\n'.
inline std::string Picture(const picture::TBitmap& bitmap,
                           picture::TColor background = picture::clWhite) {
  std::string s;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      const picture::TColor c = bitmap.PixelColor(x, y);
      s += c == background         ? '.'
           : c == kRed             ? 'r'
           : c == kGreen           ? 'g'
           : c == kBlue            ? 'b'
           : c == picture::clBlack ? 'k'
           : c == picture::clWhite ? 'w'
                                   : '?';
    }
    s += '\n';
  }
  return s;
}

inline std::string Rows(std::initializer_list<const char*> rows) {
  std::string s;
  for (const char* r : rows) (s += r) += '\n';
  return s;
}

}  // namespace gifengine::wmf
