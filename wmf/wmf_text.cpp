#include "wmf/wmf_text.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <tuple>

#include "platform/byte_order.h"
#include "wmf/cairo_api.h"

namespace gifengine::wmf {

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
// Advances are kept within this many pixels.
constexpr double kMaxAdvance = 65536;
// The family with the most characters, for those a chosen face lacks.
constexpr const char* kCoverageFamily = "DejaVu Sans";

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
        out.push_back({platform::Get32(u), i, length});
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

// The characters of glyphs 3 to 257 in the standard order ('post' table
// order) that the core Windows TrueType faces keep for their first glyphs;
// glyphs 3 to 97 are the printable ASCII characters.
constexpr std::array<uint16_t, 160> kStandardGlyphsFrom98{
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x00A4, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7, 0x0141, 0x0142, 0x0160, 0x0161,
    0x017D, 0x017E, 0x00A6, 0x00D0, 0x00F0, 0x00DD, 0x00FD, 0x00DE, 0x00FE, 0x2212, 0x00D7, 0x00B9,
    0x00B2, 0x00B3, 0x00BD, 0x00BC, 0x00BE, 0x20A3, 0x011E, 0x011F, 0x0130, 0x015E, 0x015F, 0x0106,
    0x0107, 0x010C, 0x010D, 0x0111};

// How often each lower-case letter and the space occur in English text,
// per thousand characters: the weights of the classic average character
// width, which is the width a font record's width field asks for.
constexpr std::array<int, 27> kAverageWeights{64, 14, 27, 35, 100, 20, 14, 42, 63,
                                              3,  6,  35, 20, 56,  56, 17, 4,  49,
                                              56, 71, 31, 10, 18,  3,  18, 2,  166};

struct TFontFaceDeleter {
  void operator()(cairo_font_face_t* f) const { Cairo().cairo_font_face_destroy(f); }
};
struct TFontOptionsDeleter {
  void operator()(cairo_font_options_t* o) const { Cairo().cairo_font_options_destroy(o); }
};
struct TScaledFontDeleter {
  void operator()(cairo_scaled_font_t* f) const { Cairo().cairo_scaled_font_destroy(f); }
};
struct TGlyphsDeleter {
  void operator()(cairo_glyph_t* g) const { Cairo().cairo_glyph_free(g); }
};
struct TPatternDeleter {
  void operator()(FcPattern* p) const { Cairo().FcPatternDestroy(p); }
};

using TFontFacePtr = std::unique_ptr<cairo_font_face_t, TFontFaceDeleter>;
using TFontOptionsPtr = std::unique_ptr<cairo_font_options_t, TFontOptionsDeleter>;
using TScaledFontPtr = std::unique_ptr<cairo_scaled_font_t, TScaledFontDeleter>;

// What layout needs of a face, in its design units.
struct TFaceMetrics {
  double UnitsPerEm = 2048;
  double Ascent = 1854;  // the Windows ascent and descent: the cell
  double Descent = 434;
  double AverageWidth = 904;
  double UnderlinePosition = -217;  // below the baseline when negative
  double UnderlineThickness = 150;
  double StrikeoutPosition = 530;
  double StrikeoutSize = 102;
};

struct TFace {
  TFontFacePtr Face;
  TFaceMetrics Metrics;
  // The system has the face the record names itself (not a stand-in), so
  // glyph indices of the record can be used as they are.
  bool Named = false;
};
using TFacePtr = std::shared_ptr<const TFace>;

TFontOptionsPtr TextOptions() {
  TFontOptionsPtr options(Cairo().cairo_font_options_create());
  Cairo().cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_NONE);
  Cairo().cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_FULL);
  // Whole-pixel advances and extents, as the graphics interface lays text.
  Cairo().cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_ON);
  return options;
}

// Reads the metrics from the face's own tables.
TFaceMetrics MeasureFace(cairo_font_face_t* face) {
  TFaceMetrics m;
  cairo_matrix_t size, identity;
  Cairo().cairo_matrix_init_scale(&size, 64, 64);
  Cairo().cairo_matrix_init_identity(&identity);
  const TFontOptionsPtr options = TextOptions();
  TScaledFontPtr scaled(Cairo().cairo_scaled_font_create(face, &size, &identity, options.get()));
  if (Cairo().cairo_scaled_font_status(scaled.get()) != CAIRO_STATUS_SUCCESS) return m;
  FT_Face ft = Cairo().cairo_ft_scaled_font_lock_face(scaled.get());
  if (ft == nullptr) return m;
  if (FT_IS_SCALABLE(ft) && ft->units_per_EM > 0) {
    m.UnitsPerEm = ft->units_per_EM;
    m.Ascent = ft->ascender;
    m.Descent = -ft->descender;
    m.UnderlinePosition = ft->underline_position;
    m.UnderlineThickness = ft->underline_thickness;
    const auto* os2 = static_cast<const TT_OS2*>(Cairo().FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    if (os2 != nullptr && os2->version != 0xFFFF) {
      if (os2->usWinAscent + os2->usWinDescent > 0) {
        m.Ascent = os2->usWinAscent;
        m.Descent = os2->usWinDescent;
      }
      if (os2->yStrikeoutSize > 0) {
        m.StrikeoutPosition = os2->yStrikeoutPosition;
        m.StrikeoutSize = os2->yStrikeoutSize;
      }
    }
    double weighted = 0;
    int weights = 0;
    for (size_t i = 0; i < kAverageWeights.size(); ++i) {
      const FT_ULong code = i < 26 ? 'a' + i : ' ';
      const FT_UInt glyph = Cairo().FT_Get_Char_Index(ft, code);
      FT_Fixed advance = 0;
      if (glyph == 0 || Cairo().FT_Get_Advance(ft, glyph, FT_LOAD_NO_SCALE, &advance) != 0)
        continue;
      weighted += static_cast<double>(advance) * kAverageWeights[i];
      weights += kAverageWeights[i];
    }
    if (weights > 0) m.AverageWidth = weighted / weights;
    if (!(m.Ascent + m.Descent > 0)) {
      m.Ascent = 0.8 * m.UnitsPerEm;
      m.Descent = 0.2 * m.UnitsPerEm;
    }
  }
  Cairo().cairo_ft_scaled_font_unlock_face(scaled.get());
  return m;
}

// Faces picked so far. Matching asks fontconfig to sort through every font
// on the system, and a picture selects the same few fonts again and again.
class TFaceCache {
 public:
  // The face for a font, or null when the painter cannot afford to look
  // for one: each new face is a search through the system's fonts, which a
  // file of thousands of differently named fonts would otherwise repeat.
  TFacePtr Find(const TFontObject& font, TPainter& painter) {
    const bool symbol = IsSymbolFont(font);
    const int weight = font.Weight > 0 ? font.Weight : 400;
    Key key{symbol ? std::string() : font.FaceName, FallbackFamilies(font), weight, font.Italic};
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = faces_.find(key);
    if (it == faces_.end()) {
      if (!painter.Afford(kMatchCost)) return nullptr;
      if (faces_.size() >= kMaxFaces) faces_.clear();
      it = faces_.emplace(key, Match(key)).first;
    }
    return it->second;
  }

 private:
  using Key = std::tuple<std::string, std::vector<std::string>, int, bool>;
  static constexpr size_t kMaxFaces = 256;
  // About what painting this many pixels takes.
  static constexpr int64_t kMatchCost = int64_t{1} << 19;

  // The record's own face when the system has it or a face made to stand
  // in for it (fontconfig knows the metric-compatible ones), else the
  // fallbacks of its kind. Symbol fonts take the fallbacks only: their
  // characters have been mapped to Unicode already.
  static TFacePtr Match(const Key& key) {
    const auto& [face, fallbacks, weight, italic] = key;
    auto result = std::make_shared<TFace>();
    std::unique_ptr<FcPattern, TPatternDeleter> pattern(Cairo().FcPatternCreate());
    if (!face.empty())
      Cairo().FcPatternAddString(pattern.get(), FC_FAMILY,
                                 reinterpret_cast<const FcChar8*>(face.c_str()));
    for (const std::string& family : fallbacks)
      Cairo().FcPatternAddString(pattern.get(), FC_FAMILY,
                                 reinterpret_cast<const FcChar8*>(family.c_str()));
    Cairo().FcPatternAddInteger(pattern.get(), FC_WEIGHT,
                                Cairo().FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
    Cairo().FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    Cairo().FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    Cairo().FcDefaultSubstitute(pattern.get());
    FcResult status;
    std::unique_ptr<FcPattern, TPatternDeleter> match(
        Cairo().FcFontMatch(nullptr, pattern.get(), &status));
    if (match) {
      FcChar8* family = nullptr;
      for (int i = 0;
           Cairo().FcPatternGetString(match.get(), FC_FAMILY, i, &family) == FcResultMatch; ++i)
        if (!face.empty() && Lower(reinterpret_cast<const char*>(family)) == Lower(face))
          result->Named = true;
      result->Face.reset(Cairo().cairo_ft_font_face_create_for_pattern(match.get()));
    } else {
      result->Face.reset(Cairo().cairo_toy_font_face_create(
          fallbacks.back().c_str(), italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
          weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL));
    }
    result->Metrics = MeasureFace(result->Face.get());
    return result;
  }

  std::mutex mutex_;
  std::map<Key, TFacePtr> faces_;
};

void SetColor(cairo_t* cr, picture::TColor c) {
  Cairo().cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0,
                               (c >> 16 & 0xFF) / 255.0);
}

// One glyph to draw: its index in the face (0 draws nothing) and the
// string positions it takes its advance from.
struct TRunGlyph {
  unsigned long Index = 0;
  size_t First = 0;  // first Dx entry
  size_t Count = 1;  // Dx entries
  bool Break = false;
  bool Fallback = false;  // from the face of widest coverage
};

unsigned long GlyphOf(cairo_scaled_font_t* scaled, uint32_t code) {
  std::string utf8;
  AppendUtf8(utf8, code);
  cairo_glyph_t* converted = nullptr;
  int count = 0;
  unsigned long index = 0;
  if (Cairo().cairo_scaled_font_text_to_glyphs(scaled, 0, 0, utf8.data(),
                                               static_cast<int>(utf8.size()), &converted, &count,
                                               nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS &&
      count > 0)
    index = converted[0].index;
  std::unique_ptr<cairo_glyph_t, TGlyphsDeleter> guard(converted);
  return index;
}

// The glyphs of the string. Characters the face lacks come from the
// fallback face when it has them (it is asked for only then).
std::vector<TRunGlyph> RunGlyphs(const TTextRequest& request, const TFontObject& font,
                                 const TFace& face, cairo_scaled_font_t* scaled,
                                 const std::function<cairo_scaled_font_t*()>& fallback) {
  std::vector<TRunGlyph> run;
  if (request.GlyphIndices) {
    const size_t count = request.Bytes.size() / 2;
    run.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const auto glyph = static_cast<uint16_t>(platform::Get16(&request.Bytes[2 * i]));
      // The face's own indices when the system has that face; otherwise
      // through the character the standard glyph order gives the index.
      unsigned long index = 0;
      const uint32_t code = StandardGlyphCharacter(glyph);
      if (face.Named)
        index = glyph;
      else if (code != 0)
        index = GlyphOf(scaled, code);
      run.push_back({index, i, 1, code == ' '});
    }
    return run;
  }
  const std::vector<TTextChar> chars = DecodeText(request.Bytes, font);
  run.reserve(chars.size());
  for (const TTextChar& ch : chars) {
    TRunGlyph glyph{GlyphOf(scaled, ch.Code), ch.FirstByte, ch.ByteCount, ch.Code == ' '};
    if (glyph.Index == 0 && ch.Code >= 0x20 && ch.Code != kReplacement) {
      if (cairo_scaled_font_t* other = fallback()) {
        glyph.Index = GlyphOf(other, ch.Code);
        glyph.Fallback = glyph.Index != 0;
      }
    }
    run.push_back(glyph);
  }
  return run;
}

}  // namespace

uint32_t StandardGlyphCharacter(uint16_t glyph) {
  if (glyph >= 3 && glyph <= 97) return glyph + 29u;
  if (glyph >= 98 && glyph < 98 + kStandardGlyphsFrom98.size())
    return kStandardGlyphsFrom98[glyph - 98u];
  return 0;
}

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

std::vector<std::string> FallbackFamilies(const TFontObject& font) {
  const std::string name = Lower(font.FaceName);
  auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
  enum { Sans, Serif, Mono } kind = Sans;
  if (has("courier") || has("mono") || has("consolas") || has("console") || has("fixedsys") ||
      has("terminal") || has("typewriter")) {
    kind = Mono;
  } else if (has("times") || has("roman") || has("serif") || has("georgia") || has("garamond") ||
             has("bookman") || has("palatino") || has("century") || has("cambria") ||
             has("minion") || has("tms rmn")) {
    kind = has("sans") ? Sans : Serif;
  } else if (name.empty() ||
             !(has("arial") || has("helv") || has("swiss") || has("sans") || has("verdana") ||
               has("tahoma") || has("calibri") || has("symbol"))) {
    // Unknown faces go by the family the record names, as the graphics
    // interface picks Times New Roman, Arial or Courier New for them.
    const int family = font.PitchAndFamily >> 4;
    if (family == 1)
      kind = Serif;  // roman
    else if (family == 3 || (font.PitchAndFamily & 3) == 1)
      kind = Mono;  // modern, or fixed pitch
  }
  // The Symbol font was drawn to go with Times: its Greek letters and signs
  // have about the widths of Times New Roman's.
  if (IsSymbolFont(font)) return {"Liberation Serif", "DejaVu Serif"};
  switch (kind) {
    case Serif:
      return {"Liberation Serif", "DejaVu Serif"};
    case Mono:
      return {"Liberation Mono", "DejaVu Sans Mono"};
    default:
      return {"Liberation Sans", "DejaVu Sans"};
  }
}

TTextAdvance DrawText(TPainter& painter, const TTextRequest& request) {
  static const TFontObject kSystemFont{};
  const TFontObject& font = request.Font ? *request.Font : kSystemFont;

  static TFaceCache faces;
  const TFacePtr face = faces.Find(font, painter);
  if (!face || !face->Face) return {};
  const TFaceMetrics& m = face->Metrics;

  // The em size in whole pixels: a negative height is the character
  // height (the em), a positive one the cell height (ascent plus descent,
  // internal leading included).
  double em = kDefaultEm;
  if (font.Height < 0)
    em = -font.Height * request.ScaleY;
  else if (font.Height > 0)
    em = font.Height * request.ScaleY * m.UnitsPerEm / (m.Ascent + m.Descent);
  em = std::min(std::round(em), kMaxEm);
  if (!(em >= 1)) return {};
  const double unit = em / m.UnitsPerEm;  // pixels per design unit
  const double ascent = std::round(m.Ascent * unit), descent = std::round(m.Descent * unit);
  // A width asks for that average character width: the glyphs are
  // stretched or squeezed to it.
  double widthScale = 1;
  if (font.Width != 0 && m.AverageWidth > 0)
    widthScale =
        std::clamp(std::abs(font.Width) * request.ScaleX / (m.AverageWidth * unit), 0.05, 20.0);

  cairo_t* cr = painter.TextContext();
  Cairo().cairo_save(cr);
  Cairo().cairo_identity_matrix(cr);
  Cairo().cairo_set_font_face(cr, face->Face.get());
  const TFontOptionsPtr options = TextOptions();
  Cairo().cairo_set_font_options(cr, options.get());
  cairo_matrix_t fontMatrix;
  Cairo().cairo_matrix_init_scale(&fontMatrix, std::min(em * widthScale, kMaxEm), em);
  Cairo().cairo_set_font_matrix(cr, &fontMatrix);
  cairo_scaled_font_t* scaled = Cairo().cairo_get_scaled_font(cr);

  // The face of widest coverage, at the same size, for characters the
  // chosen face lacks.
  TFacePtr coverage;
  TScaledFontPtr coverageScaled;
  auto fallback = [&]() -> cairo_scaled_font_t* {
    if (!coverageScaled && !coverage) {
      TFontObject wide;
      wide.FaceName = kCoverageFamily;
      wide.Weight = font.Weight;
      wide.Italic = font.Italic;
      coverage = faces.Find(wide, painter);
      if (!coverage || !coverage->Face || coverage->Face.get() == face->Face.get()) return nullptr;
      cairo_matrix_t identity;
      Cairo().cairo_matrix_init_identity(&identity);
      coverageScaled.reset(Cairo().cairo_scaled_font_create(coverage->Face.get(), &fontMatrix,
                                                            &identity, options.get()));
    }
    return coverageScaled ? coverageScaled.get() : nullptr;
  };
  std::vector<TRunGlyph> run = RunGlyphs(request, font, *face, scaled, fallback);

  // Advances: the spacing array decides every one when there is one;
  // otherwise the glyph's own, the character extra and the justification.
  std::vector<double> advances(run.size(), 0);
  const bool spaced = !request.Dx.empty();
  int breaks = 0;
  for (size_t i = 0; i < run.size(); ++i) {
    if (spaced) {
      for (size_t b = run[i].First; b < run[i].First + run[i].Count && b < request.Dx.size(); ++b)
        advances[i] += request.Dx[b];
      continue;
    }
    if (run[i].Index != 0 || !request.GlyphIndices) {
      cairo_glyph_t glyph{run[i].Index, 0, 0};
      cairo_text_extents_t te;
      Cairo().cairo_scaled_font_glyph_extents(run[i].Fallback ? coverageScaled.get() : scaled,
                                              &glyph, 1, &te);
      advances[i] = te.x_advance;
    } else {
      advances[i] = std::round(m.AverageWidth * unit * widthScale);
    }
    advances[i] += request.CharExtra;
    if (run[i].Break && request.BreakCount > 0) {
      // The extra is spread evenly; the first breaks take what does not
      // divide.
      const int64_t extra = std::llround(std::clamp(request.BreakExtra, -kMaxAdvance, kMaxAdvance));
      const int64_t count = request.BreakCount;
      advances[i] += static_cast<double>(extra / count + (breaks < extra % count ? 1 : 0));
      ++breaks;
    }
  }
  // Hostile spacing could push glyphs past what Cairo's fixed-point
  // coordinates hold; no real advance comes near this.
  double total = 0, totalY = 0;
  for (double& a : advances) total += a = std::clamp(a, -kMaxAdvance, kMaxAdvance);
  for (double a : request.DxY) totalY += std::clamp(a, -kMaxAdvance, kMaxAdvance);

  // Every glyph is rasterised and composited whole, so a run of huge
  // overlapping glyphs costs far more than the area it covers.
  const double tile = static_cast<double>(painter.TileArea());
  const double cost = static_cast<double>(run.size()) * std::min(em * em * widthScale, tile) +
                      (request.FillRect ? tile : 0) + (request.Opaque ? tile : 0);
  if (!painter.Afford(static_cast<int64_t>(std::min(cost, 1e15)))) {
    Cairo().cairo_restore(cr);
    return {};
  }

  // Where the run starts and where its baseline lies, relative to the
  // reference point. A mirrored context reads left alignment as right.
  uint16_t horizontal = request.Align & kTaHorizontalMask;
  if (request.Mirrored && horizontal != kTaCenter)
    horizontal = horizontal == kTaRight ? 0 : kTaRight;
  double startX = 0;
  if (horizontal == kTaCenter)
    startX = -std::round(total / 2);
  else if (horizontal == kTaRight)
    startX = -total;
  double baseline = ascent;
  if ((request.Align & kTaVerticalMask) == kTaBaseline)
    baseline = 0;
  else if ((request.Align & kTaVerticalMask) == kTaBottom)
    baseline = -descent;

  if (request.FillRect || request.ClipToRect) {
    const double x0 = painter.RelX(std::min(request.RectLeft, request.RectRight));
    const double y0 = painter.RelY(std::min(request.RectTop, request.RectBottom));
    const double x1 = painter.RelX(std::max(request.RectLeft, request.RectRight));
    const double y1 = painter.RelY(std::max(request.RectTop, request.RectBottom));
    Cairo().cairo_new_path(cr);
    Cairo().cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    if (request.FillRect) {
      SetColor(cr, request.BkColor);
      Cairo().cairo_fill_preserve(cr);
    }
    if (request.ClipToRect)
      Cairo().cairo_clip(cr);
    else
      Cairo().cairo_new_path(cr);
  }

  // The escapement turns the baseline, and in the compatible graphics mode
  // that metafiles play in, the characters with it (the orientation field
  // is not used there). Angles are counter-clockwise on the device, and
  // clockwise when the context is mirrored.
  const double angle = font.Escapement / 10.0 * std::numbers::pi / 180.0;
  const double turn = request.Mirrored ? angle : -angle;
  Cairo().cairo_translate(cr, painter.RelX(request.RefX), painter.RelY(request.RefY));
  if (font.Escapement % 3600 != 0) Cairo().cairo_rotate(cr, turn);
  Cairo().cairo_set_font_matrix(cr, &fontMatrix);
  if (request.Opaque && total != 0) {
    SetColor(cr, request.BkColor);
    Cairo().cairo_rectangle(cr, std::min(startX, startX + total), baseline - ascent,
                            std::abs(total), ascent + descent);
    Cairo().cairo_fill(cr);
  }
  std::vector<cairo_glyph_t> glyphs, fallbackGlyphs;
  glyphs.reserve(run.size());
  double pen = 0, penY = 0;
  for (size_t i = 0; i < run.size(); ++i) {
    // Right-to-left reading puts the first character at the far end.
    const double x = request.RightToLeft ? startX + total - pen - advances[i] : startX + pen;
    if (run[i].Index != 0 || !request.GlyphIndices)
      (run[i].Fallback ? fallbackGlyphs : glyphs)
          .push_back({run[i].Index, std::round(x), baseline + penY});
    pen += advances[i];
    if (i < request.DxY.size()) penY += std::clamp(request.DxY[i], -kMaxAdvance, kMaxAdvance);
  }
  SetColor(cr, request.TextColor);
  if (!glyphs.empty())
    Cairo().cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  if (!fallbackGlyphs.empty()) {
    Cairo().cairo_set_font_face(cr, coverage->Face.get());
    Cairo().cairo_set_font_matrix(cr, &fontMatrix);
    Cairo().cairo_show_glyphs(cr, fallbackGlyphs.data(), static_cast<int>(fallbackGlyphs.size()));
  }
  if (font.Underline) {
    const double thickness = std::max(1.0, std::round(m.UnderlineThickness * unit));
    const double below = std::max(1.0, std::round(-m.UnderlinePosition * unit));
    Cairo().cairo_rectangle(cr, startX, baseline + below - std::floor(thickness / 2), total,
                            thickness);
    Cairo().cairo_fill(cr);
  }
  if (font.StrikeOut) {
    const double thickness = std::max(1.0, std::round(m.StrikeoutSize * unit));
    Cairo().cairo_rectangle(cr, startX, baseline - std::round(m.StrikeoutPosition * unit), total,
                            thickness);
    Cairo().cairo_fill(cr);
  }
  Cairo().cairo_restore(cr);

  // The current position moves to the end of the run the way it was
  // written: past its right end, or back to its left end when aligned right.
  if (horizontal == kTaCenter) return {0, totalY};
  const double along = horizontal == kTaRight ? -total : total;
  return {along * std::cos(turn), along * std::sin(turn) + totalY};
}

}  // namespace gifengine::wmf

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
// The sanitizer runtime looks it up by name: it must stay visible although
// the engine's symbols are hidden.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif
