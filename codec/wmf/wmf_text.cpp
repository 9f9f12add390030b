#include "codec/wmf/wmf_text.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <tuple>

namespace platform::wmf {

namespace {

constexpr uint8_t kAnsiCharset = 0;
constexpr uint8_t kDefaultCharset = 1;
constexpr uint8_t kSymbolCharset = 2;
constexpr uint32_t kReplacement = 0xFFFD;
// Glyphs are rasterised whole: beyond this size a hostile font height
// would only cost memory.
constexpr double kMaxEm = 2048;
// A font of height 0 is the system's default: 12 points on a 96 dpi screen.
constexpr double kDefaultEm = 16;

// Windows-1252 bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr std::array<uint16_t, 32> kCp1252High{
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The Symbol font's code page from 0x20 to 0xFF: Greek letters and
// mathematical signs in place of Latin ones.
constexpr std::array<uint16_t, 224> kSymbol{
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B,
    0x002C, 0x2212, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7,
    0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F,
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B,
    0x2234, 0x005D, 0x22A5, 0x005F, 0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3,
    0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0xFFFD,
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x20AC, 0x03D2, 0x2032, 0x2264,
    0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,
    0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9,
    0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3,
    0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3,
    0x23A7, 0x23A8, 0x23A9, 0x23AA, 0xFFFD, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F,
    0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0xFFFD};

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The Symbol font's code page is known; other symbol-set fonts (dingbats)
// have glyphs of their own that no system font here holds, and their bytes
// are shown as they are.
bool IsSymbolFont(const TFontObject& font) {
  const std::string name = Lower(font.FaceName);
  return name.find("symbol") != std::string::npos ||
         (font.CharSet == kSymbolCharset && name.empty());
}

// The iconv name of a multi-byte or non-Western Windows character set.
const char* IconvName(uint8_t charset) {
  switch (charset) {
    case 77:
      return "MACINTOSH";
    case 128:
      return "CP932";
    case 129:
      return "CP949";
    case 130:
      return "JOHAB";
    case 134:
      return "CP936";
    case 136:
      return "CP950";
    case 161:
      return "CP1253";
    case 162:
      return "CP1254";
    case 163:
      return "CP1258";
    case 177:
      return "CP1255";
    case 178:
      return "CP1256";
    case 186:
      return "CP1257";
    case 204:
      return "CP1251";
    case 222:
      return "TIS-620";
    case 238:
      return "CP1250";
    case 255:
      return "CP437";
    default:
      return nullptr;
  }
}

uint32_t Cp1252(uint8_t b) {
  return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b;
}

struct TIconvCloser {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Decodes with iconv one character at a time, so that the bytes of each
// character are known; a byte that starts no valid character is replaced.
bool DecodeWithIconv(std::span<const uint8_t> bytes, const char* charset,
                     std::vector<TTextChar>& out) {
  iconv_t cd = iconv_open("UTF-32LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::unique_ptr<std::remove_pointer_t<iconv_t>, TIconvCloser> guard(cd);
  size_t i = 0;
  while (i < bytes.size()) {
    bool decoded = false;
    for (size_t length = 1; length <= 4 && i + length <= bytes.size() && !decoded; ++length) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      std::array<char, 4> in{};
      std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(i), length, in.begin());
      std::array<char, 16> result{};
      char* inPtr = in.data();
      size_t inLeft = length;
      char* outPtr = result.data();
      size_t outLeft = result.size();
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
          outLeft <= result.size() - 4) {
        const auto* u = reinterpret_cast<const uint8_t*>(result.data());
        out.push_back(
            {static_cast<uint32_t>(u[0] | u[1] << 8 | u[2] << 16 | u[3] << 24), i, length});
        i += length;
        decoded = true;
      }
    }
    if (!decoded) {
      out.push_back({kReplacement, i, 1});
      ++i;
    }
  }
  return true;
}

void AppendUtf8(std::string& s, uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = kReplacement;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | c >> 6));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | c >> 12));
    s.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | c >> 18));
    s.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

struct TFontFaceDeleter {
  void operator()(cairo_font_face_t* f) const { cairo_font_face_destroy(f); }
};
struct TFontOptionsDeleter {
  void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};
struct TGlyphsDeleter {
  void operator()(cairo_glyph_t* g) const { cairo_glyph_free(g); }
};

using TFontFacePtr = std::unique_ptr<cairo_font_face_t, TFontFaceDeleter>;

struct TPatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};

// Faces picked so far. Matching asks fontconfig to sort through every font
// on the system, and a picture selects the same few fonts again and again.
class TFaceCache {
 public:
  // The face for a font, or null when the painter cannot afford to look
  // for one: each new face is a search through the system's fonts, which a
  // file of thousands of differently named fonts would otherwise repeat.
  TFontFacePtr Find(const TFontObject& font, TPainter& painter) {
    const bool symbol = IsSymbolFont(font);
    const int weight = font.Weight > 0 ? font.Weight : 400;
    Key key{symbol ? std::string() : font.FaceName, FamilyForFont(font), weight, font.Italic};
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = faces_.find(key);
    if (it == faces_.end()) {
      if (!painter.Afford(kMatchCost)) return nullptr;
      if (faces_.size() >= kMaxFaces) faces_.clear();
      it = faces_.emplace(key, Match(key)).first;
    }
    return TFontFacePtr(cairo_font_face_reference(it->second.get()));
  }

 private:
  using Key = std::tuple<std::string, std::string, int, bool>;
  static constexpr size_t kMaxFaces = 256;
  // About what painting this many pixels takes.
  static constexpr int64_t kMatchCost = int64_t{1} << 19;

  // The record's own face when the system has it or a face made to stand
  // in for it (fontconfig knows the metric-compatible ones), else the DejaVu
  // family of its kind. Symbol fonts take the DejaVu family only: their
  // characters have been mapped to Unicode already.
  static TFontFacePtr Match(const Key& key) {
    const auto& [face, fallback, weight, italic] = key;
    std::unique_ptr<FcPattern, TPatternDeleter> pattern(FcPatternCreate());
    if (!face.empty())
      FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    FcPatternAddString(pattern.get(), FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(fallback.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT,
                        FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
    FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result;
    std::unique_ptr<FcPattern, TPatternDeleter> match(FcFontMatch(nullptr, pattern.get(), &result));
    if (match) return TFontFacePtr(cairo_ft_font_face_create_for_pattern(match.get()));
    return TFontFacePtr(cairo_toy_font_face_create(
        fallback.c_str(), italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
        weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL));
  }

  std::mutex mutex_;
  std::map<Key, TFontFacePtr> faces_;
};

void SetColor(cairo_t* cr, TColor c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c >> 16 & 0xFF) / 255.0);
}

}  // namespace

std::vector<TTextChar> DecodeText(std::span<const uint8_t> bytes, const TFontObject& font) {
  std::vector<TTextChar> out;
  out.reserve(bytes.size());
  if (IsSymbolFont(font)) {
    for (size_t i = 0; i < bytes.size(); ++i)
      out.push_back({bytes[i] >= 0x20 ? uint32_t{kSymbol[bytes[i] - 0x20]} : bytes[i], i, 1});
    return out;
  }
  const char* charset = IconvName(font.CharSet);
  if (charset != nullptr && font.CharSet != kAnsiCharset && font.CharSet != kDefaultCharset) {
    if (DecodeWithIconv(bytes, charset, out)) return out;
    out.clear();
  }
  for (size_t i = 0; i < bytes.size(); ++i) out.push_back({Cp1252(bytes[i]), i, 1});
  return out;
}

std::string FamilyForFont(const TFontObject& font) {
  const std::string name = Lower(font.FaceName);
  auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
  if (has("courier") || has("mono") || has("consolas") || has("console") || has("fixedsys") ||
      has("terminal"))
    return "DejaVu Sans Mono";
  if (has("times") || has("roman") || has("serif") || has("georgia") || has("garamond") ||
      has("bookman") || has("palatino") || has("century") || has("cambria") || has("minion"))
    return has("sans") ? "DejaVu Sans" : "DejaVu Serif";
  if (name.empty() || !(has("arial") || has("helvetica") || has("swiss") || has("sans") ||
                        has("verdana") || has("tahoma") || has("calibri") || has("symbol"))) {
    // Unknown faces go by the family the record names.
    const int family = font.PitchAndFamily >> 4;
    if (family == 1) return "DejaVu Serif";                                        // roman
    if (family == 3 || (font.PitchAndFamily & 3) == 1) return "DejaVu Sans Mono";  // modern, fixed
  }
  return "DejaVu Sans";
}

double DrawText(TPainter& painter, const TTextRequest& request) {
  static const TFontObject kSystemFont{};
  const TFontObject& font = request.Font ? *request.Font : kSystemFont;
  const std::vector<TTextChar> chars = DecodeText(request.Bytes, font);

  static TFaceCache faces;
  const TFontFacePtr face = faces.Find(font, painter);
  if (!face) return 0;
  cairo_t* cr = painter.TextContext();
  cairo_save(cr);
  cairo_set_font_face(cr, face.get());
  std::unique_ptr<cairo_font_options_t, TFontOptionsDeleter> options(cairo_font_options_create());
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_FULL);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options.get());

  // The em size: a negative height is the character height, a positive one
  // the cell height (ascent plus descent), measured on the face itself.
  double em = kDefaultEm;
  if (font.Height < 0) {
    em = -font.Height * request.ScaleY;
  } else if (font.Height > 0) {
    cairo_set_font_size(cr, 100);
    cairo_font_extents_t unit;
    cairo_font_extents(cr, &unit);
    const double cell = unit.ascent + unit.descent;
    em = font.Height * request.ScaleY * (cell > 0 ? 100 / cell : 1);
  }
  if (!(em >= 1)) {
    cairo_restore(cr);
    return 0;
  }
  em = std::min(em, kMaxEm);
  double widthScale = 1;
  if (font.Width > 0) {
    // The requested average character width against the face's, which is
    // about the width of an "x".
    cairo_set_font_size(cr, em);
    cairo_text_extents_t x;
    cairo_text_extents(cr, "x", &x);
    if (x.x_advance > 0)
      widthScale = std::clamp(font.Width * request.ScaleX / x.x_advance, 0.05, 20.0);
  }
  cairo_matrix_t fontMatrix;
  cairo_matrix_init_scale(&fontMatrix, std::min(em * widthScale, kMaxEm), em);
  cairo_set_font_matrix(cr, &fontMatrix);
  cairo_font_extents_t extents;
  cairo_font_extents(cr, &extents);
  cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);

  // Glyphs and their advances, one per character.
  std::vector<cairo_glyph_t> glyphs;
  std::vector<double> advances;
  glyphs.reserve(chars.size());
  advances.reserve(chars.size());
  for (const TTextChar& ch : chars) {
    std::string utf8;
    AppendUtf8(utf8, ch.Code);
    cairo_glyph_t* converted = nullptr;
    int count = 0;
    unsigned long index = 0;
    if (cairo_scaled_font_text_to_glyphs(scaled, 0, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         &converted, &count, nullptr, nullptr,
                                         nullptr) == CAIRO_STATUS_SUCCESS &&
        count > 0)
      index = converted[0].index;
    std::unique_ptr<cairo_glyph_t, TGlyphsDeleter> guard(converted);
    cairo_glyph_t glyph{index, 0, 0};
    double advance = 0;
    if (!request.Dx.empty()) {
      for (size_t b = ch.FirstByte; b < ch.FirstByte + ch.ByteCount && b < request.Dx.size(); ++b)
        advance += request.Dx[b];
    } else {
      cairo_text_extents_t te;
      cairo_scaled_font_glyph_extents(scaled, &glyph, 1, &te);
      advance = te.x_advance + request.CharExtra;
    }
    glyphs.push_back(glyph);
    advances.push_back(advance);
  }
  double total = 0;
  for (double a : advances) total += a;

  // Every glyph is rasterised and composited whole, so a run of huge
  // overlapping glyphs costs far more than the area it covers.
  const double tile = static_cast<double>(painter.TileArea());
  const double cost = static_cast<double>(glyphs.size()) * std::min(em * em * widthScale, tile) +
                      (request.FillRect ? tile : 0) + (request.Opaque ? tile : 0);
  if (!painter.Afford(static_cast<int64_t>(std::min(cost, 1e15)))) {
    cairo_restore(cr);
    return 0;
  }

  // Where the run starts and where its baseline lies, relative to the
  // reference point.
  double startX = 0;
  if ((request.Align & kTaHorizontalMask) == kTaCenter)
    startX = -total / 2;
  else if ((request.Align & kTaHorizontalMask) == kTaRight)
    startX = -total;
  double baseline = extents.ascent;
  if ((request.Align & kTaVerticalMask) == kTaBaseline)
    baseline = 0;
  else if ((request.Align & kTaVerticalMask) == kTaBottom)
    baseline = -extents.descent;

  if (request.FillRect || request.ClipToRect) {
    const double x0 = painter.RelX(std::min(request.RectLeft, request.RectRight));
    const double y0 = painter.RelY(std::min(request.RectTop, request.RectBottom));
    const double x1 = painter.RelX(std::max(request.RectLeft, request.RectRight));
    const double y1 = painter.RelY(std::max(request.RectTop, request.RectBottom));
    cairo_new_path(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    if (request.FillRect) {
      SetColor(cr, request.BkColor);
      cairo_fill_preserve(cr);
    }
    if (request.ClipToRect)
      cairo_clip(cr);
    else
      cairo_new_path(cr);
  }

  cairo_translate(cr, painter.RelX(request.RefX), painter.RelY(request.RefY));
  if (font.Escapement != 0) cairo_rotate(cr, -font.Escapement / 10.0 * std::numbers::pi / 180.0);
  const double cell = extents.ascent + extents.descent;
  if (request.Opaque && total != 0) {
    SetColor(cr, request.BkColor);
    cairo_rectangle(cr, std::min(startX, startX + total), baseline - extents.ascent,
                    std::abs(total), cell);
    cairo_fill(cr);
  }
  double pen = startX;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    glyphs[i].x = pen;
    glyphs[i].y = baseline;
    pen += advances[i];
  }
  SetColor(cr, request.TextColor);
  if (!glyphs.empty()) cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  const double thickness = std::max(1.0, std::round(em / 20));
  if (font.Underline) {
    cairo_rectangle(cr, startX, baseline + std::max(1.0, std::round(em / 10)), total, thickness);
    cairo_fill(cr);
  }
  if (font.StrikeOut) {
    cairo_rectangle(cr, startX, baseline - std::round(extents.ascent * 0.3), total, thickness);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  return total;
}

}  // namespace platform::wmf

// Fontconfig loses a few hundred bytes while it parses its configuration
// files on first use, outside anything a caller can free. Leak-checking
// builds would report that in every program that draws text, so they are
// told to ignore leaks from inside the library. (Defined here because this
// object is linked into every such program.)
#if defined(__SANITIZE_ADDRESS__)
#define GIFCONV_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GIFCONV_LEAK_CHECKS 1
#endif
#endif
#ifdef GIFCONV_LEAK_CHECKS
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif
