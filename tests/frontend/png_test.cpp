// PNG in and out: every kind of PNG made here by libpng converts to a GIF
// with the colours it shows (alpha over the background, clear pixels as the
// transparent colour); -PNG writes the first frame as the BMP output shows
// it, with its transparent colour; the corpus GIFs and PNGs convert or are
// refused, never worse.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/png_image.h"
#include "codec/png_reader.h"
#include "codec/png_writer.h"
#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "frontend/output_formats.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "platform/stream.h"
#include "run_program.h"
#include "support/corpus_files.h"
#include "temp_dir.h"

namespace gifconv {
namespace {

namespace fs = std::filesystem;
using gifengine::picture::TColor;

// A picture to write: per pixel red, green, blue, alpha in 0 to 2^depth - 1
// (gray pictures use red only), or palette indices.
struct PngSpec {
  int colorType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  int width = 5;
  int height = 3;
  std::vector<png_color> palette;
  std::vector<png_byte> paletteAlpha;  // tRNS of a palette picture
  bool grayKey = false;                // tRNS of a gray picture: sample 1 is clear
  std::function<std::array<unsigned, 4>(int x, int y)> sample;
};

bool WritePngFile(const std::string& name, const PngSpec& spec) {
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int perPixel = spec.colorType == PNG_COLOR_TYPE_RGB         ? 3
                       : spec.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                       : spec.colorType == PNG_COLOR_TYPE_GA        ? 2
                                                                    : 1;
  const size_t rowBytes =
      (static_cast<size_t>(spec.width) * perPixel * static_cast<size_t>(spec.bitDepth) + 7) / 8;
  std::vector<std::vector<png_byte>> rows(static_cast<size_t>(spec.height),
                                          std::vector<png_byte>(rowBytes, 0));
  for (int y = 0; y < spec.height; ++y) {
    for (int x = 0; x < spec.width; ++x) {
      const auto s = spec.sample(x, y);
      for (int c = 0; c < perPixel; ++c) {
        // Gray and alpha: red then alpha.
        const unsigned v = spec.colorType == PNG_COLOR_TYPE_GA && c == 1 ? s[3] : s[c];
        const size_t bit =
            (static_cast<size_t>(x) * perPixel + c) * static_cast<size_t>(spec.bitDepth);
        png_byte* row = rows[static_cast<size_t>(y)].data();
        if (spec.bitDepth == 16) {
          row[bit / 8] = static_cast<png_byte>(v >> 8);
          row[bit / 8 + 1] = static_cast<png_byte>(v);
        } else {
          row[bit / 8] |= static_cast<png_byte>(v << (8 - spec.bitDepth - bit % 8));
        }
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  volatile bool ok = false;  // set between setjmp and a possible longjmp
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width),
                 static_cast<png_uint_32>(spec.height), spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
      png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.paletteAlpha.empty())
      png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()),
                   nullptr);
    png_color_16 key{};
    key.gray = 1;
    if (spec.grayKey) png_set_tRNS(png, info, nullptr, 0, &key);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return ok;
}

// The GIF a picture converts to, read back.
struct Converted {
  std::unique_ptr<gifengine::gif::TGIFImage> document;
  const gifengine::frame::TGIFSubImage* frame = nullptr;
  int transparentIndex = -1;
  TColor ColorAt(int x, int y) const { return document->FirstFrameBitmap()->PixelColor(x, y); }
  int IndexAt(int x, int y) const {
    return frame->Pixels()[static_cast<size_t>(y) * static_cast<size_t>(frame->Width()) +
                           static_cast<size_t>(x)];
  }
};

Converted ReadGif(const std::string& name) {
  Converted result;
  result.document = std::make_unique<gifengine::gif::TGIFImage>();
  result.document->LoadFromNamedFile(name);
  result.frame = result.document->FrameList().FrameAt(0);
  if (result.frame->IsTransparent && result.frame->ControlExtension != nullptr)
    result.transparentIndex = result.frame->ControlExtension->TransparentIndex();
  return result;
}

TColor Rgb(unsigned r, unsigned g, unsigned b) {
  return r | g << 8 | b << 16;
}

class PngTest : public testing::TempDirTest {
 protected:
  static testing::ProgramOutcome Run(const std::string& arguments) {
    return testing::RunProgram(arguments, 60);
  }
};

// Every colour type at every bit depth it allows, plain and interlaced:
// the GIF shows what the PNG's samples say (low depths scaled up to 8 bits,
// 16-bit samples cut to their high byte). The pictures have few colours, so
// the GIF keeps every one of them exactly.
TEST_F(PngTest, EveryColorTypeAndDepthConvertsToItsColours) {
  struct Case {
    int colorType;
    int bitDepth;
  };
  const Case cases[] = {
      {PNG_COLOR_TYPE_GRAY, 1},    {PNG_COLOR_TYPE_GRAY, 2},      {PNG_COLOR_TYPE_GRAY, 4},
      {PNG_COLOR_TYPE_GRAY, 8},    {PNG_COLOR_TYPE_GRAY, 16},     {PNG_COLOR_TYPE_PALETTE, 1},
      {PNG_COLOR_TYPE_PALETTE, 2}, {PNG_COLOR_TYPE_PALETTE, 4},   {PNG_COLOR_TYPE_PALETTE, 8},
      {PNG_COLOR_TYPE_RGB, 8},     {PNG_COLOR_TYPE_RGB, 16},      {PNG_COLOR_TYPE_GA, 8},
      {PNG_COLOR_TYPE_GA, 16},     {PNG_COLOR_TYPE_RGB_ALPHA, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 16},
  };
  for (const Case& c : cases) {
    for (const bool interlaced : {false, true}) {
      const unsigned top = (1u << c.bitDepth) - 1;
      PngSpec spec;
      spec.colorType = c.colorType;
      spec.bitDepth = c.bitDepth;
      spec.interlaced = interlaced;
      // 5 x 3 pixels, values spread over the depth's range; opaque.
      spec.sample = [&](int x, int y) -> std::array<unsigned, 4> {
        const unsigned i = static_cast<unsigned>(y * 5 + x);
        return {i * 7 % (top + 1), (i * 3 + 1) % (top + 1), (top - i) % (top + 1), top};
      };
      std::function<TColor(int, int)> expected;
      auto to8 = [&](unsigned v) { return c.bitDepth == 16 ? v >> 8 : v * 255 / top; };
      if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (unsigned i = 0; i <= top; ++i)
          spec.palette.push_back({static_cast<png_byte>(i * 37), static_cast<png_byte>(200 - i),
                                  static_cast<png_byte>(i * 11 + 5)});
        expected = [&](int x, int y) {
          const png_color p = spec.palette[spec.sample(x, y)[0]];
          return Rgb(p.red, p.green, p.blue);
        };
      } else if ((c.colorType & PNG_COLOR_MASK_COLOR) == 0) {
        expected = [&](int x, int y) {
          const unsigned g = to8(spec.sample(x, y)[0]);
          return Rgb(g, g, g);
        };
      } else {
        expected = [&](int x, int y) {
          const auto s = spec.sample(x, y);
          return Rgb(to8(s[0]), to8(s[1]), to8(s[2]));
        };
      }
      // 16-bit samples: make the low byte differ from the high one, so a
      // reader that rounds instead of cutting is seen.
      if (c.bitDepth == 16) {
        auto base = spec.sample;
        spec.sample = [base](int x, int y) {
          auto s = base(x, y);
          for (int k = 0; k < 3; ++k) s[k] = (s[k] * 4099) % 65536 | 0x00C0;
          s[3] = 65535;
          return s;
        };
      }
      const std::string what = "type " + std::to_string(c.colorType) + " depth " +
                               std::to_string(c.bitDepth) + (interlaced ? " interlaced" : "");
      ASSERT_TRUE(WritePngFile("x.png", spec)) << what;
      const testing::ProgramOutcome outcome = Run("x.png -F");
      ASSERT_EQ(outcome.out, "x.png ==> x.gif\r\n") << what;
      const Converted gif = ReadGif("x.gif");
      ASSERT_EQ(gif.document->ScreenWidth(), 5) << what;
      EXPECT_EQ(gif.transparentIndex, -1) << what;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
          EXPECT_EQ(gif.ColorAt(x, y), expected(x, y)) << what << " at " << x << "," << y;
    }
  }
}

// Alpha 0 (by alpha channel, palette tRNS or gray key) becomes the GIF's
// transparent index; partial alpha is laid over white, or over the colour
// --background names.
TEST_F(PngTest, AlphaBecomesTransparencyOrIsComposedOverTheBackground) {
  PngSpec rgba;
  rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  rgba.width = 3;
  rgba.height = 1;
  // Opaque red, half-transparent black, clear green.
  rgba.sample = [](int x, int) -> std::array<unsigned, 4> {
    const std::array<std::array<unsigned, 4>, 3> p{
        {{255, 0, 0, 255}, {0, 0, 0, 128}, {0, 255, 0, 0}}};
    return p[static_cast<size_t>(x)];
  };
  ASSERT_TRUE(WritePngFile("a.png", rgba));
  ASSERT_EQ(Run("a.png").out, "a.png ==> a.gif\r\n");
  Converted gif = ReadGif("a.gif");
  EXPECT_EQ(gif.ColorAt(0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(gif.ColorAt(1, 0), Rgb(127, 127, 127));  // (255 * 127 + 127) / 255
  ASSERT_GE(gif.transparentIndex, 0);
  EXPECT_EQ(gif.IndexAt(2, 0), gif.transparentIndex);
  EXPECT_NE(gif.IndexAt(0, 0), gif.transparentIndex);
  EXPECT_NE(gif.IndexAt(1, 0), gif.transparentIndex);

  ASSERT_EQ(Run("--background=#0000Fe a.png -F").out, "a.png ==> a.gif\r\n");
  gif = ReadGif("a.gif");
  EXPECT_EQ(gif.ColorAt(1, 0), Rgb(0, 0, 127));  // (254 * 127 + 127) / 255
  EXPECT_EQ(gif.IndexAt(2, 0), gif.transparentIndex);

  PngSpec palette;
  palette.colorType = PNG_COLOR_TYPE_PALETTE;
  palette.bitDepth = 2;
  palette.width = 4;
  palette.height = 1;
  palette.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  palette.paletteAlpha = {255, 0};
  palette.sample = [](int x, int) -> std::array<unsigned, 4> {
    return {static_cast<unsigned>(x % 3), 0, 0, 0};
  };
  ASSERT_TRUE(WritePngFile("p.png", palette));
  PngSpec gray;
  gray.colorType = PNG_COLOR_TYPE_GRAY;
  gray.bitDepth = 4;
  gray.width = 4;
  gray.height = 1;
  gray.grayKey = true;
  gray.sample = [](int x, int) -> std::array<unsigned, 4> {
    return {static_cast<unsigned>(x == 1 ? 1 : 15 - x), 0, 0, 0};
  };
  ASSERT_TRUE(WritePngFile("g.png", gray));
  ASSERT_EQ(Run("'?.png' -F").out.size(), std::string("a.png ==> a.gif\r\n").size() * 3);
  for (const char* name : {"p.gif", "g.gif"}) {
    gif = ReadGif(name);
    ASSERT_GE(gif.transparentIndex, 0) << name;
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(gif.IndexAt(x, 0) == gif.transparentIndex, x == 1) << name << " " << x;
  }
  EXPECT_EQ(ReadGif("p.gif").ColorAt(2, 0), Rgb(70, 80, 90));
  EXPECT_EQ(ReadGif("g.gif").ColorAt(3, 0), Rgb(204, 204, 204));  // 12 * 17

  EXPECT_EQ(Run("--background=#12345 a.png").out,
            "*** ERROR: Invalid value for --background: #12345 (expected #RRGGBB)\r\n");
  EXPECT_EQ(Run("--background=red a.png").out,
            "*** ERROR: Invalid value for --background: red (expected #RRGGBB)\r\n");
}

// An interlaced picture is decoded whole and composed in place, a plain one
// a row at a time: both give the same composed picture and mask, with more
// than 256 colours (24-bit rows, padded at this width) and with few (8-bit).
TEST_F(PngTest, InterlacedPicturesComposeAsPlainOnes) {
  for (const bool many : {true, false}) {
    PngSpec spec;
    spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    spec.width = 23;
    spec.height = 19;
    spec.sample = [many](int x, int y) -> std::array<unsigned, 4> {
      const unsigned i = static_cast<unsigned>(y * 23 + x);
      const unsigned alpha = i % 5 == 0 ? 0 : i % 5 == 1 ? 128 : 255;
      if (!many) return {i % 3 * 100, 50, 200, alpha};
      return {i * 7 % 256, i * 13 % 251, i / 3 % 256, alpha};
    };
    std::unique_ptr<gifengine::picture::TBitmap> composed[2], masks[2];
    for (const bool interlaced : {false, true}) {
      spec.interlaced = interlaced;
      ASSERT_TRUE(WritePngFile("i.png", spec));
      gifengine::codec::TPNGImage image;
      gifengine::platform::TFileStream stream("i.png", gifengine::platform::FileMode::OpenRead);
      image.LoadFromStream(stream);
      composed[interlaced] = image.ComposedBitmap();
      masks[interlaced] = image.MaskBitmap();
    }
    SCOPED_TRACE(many ? "many colours" : "few colours");
    EXPECT_EQ(composed[1]->PixelFormat(), composed[0]->PixelFormat());
    EXPECT_EQ(composed[0]->PixelFormat(),
              many ? gifengine::picture::pf24bit : gifengine::picture::pf8bit);
    ASSERT_NE(masks[0], nullptr);
    ASSERT_NE(masks[1], nullptr);
    for (int y = 0; y < spec.height; ++y) {
      for (int x = 0; x < spec.width; ++x) {
        EXPECT_EQ(composed[1]->PixelColor(x, y), composed[0]->PixelColor(x, y)) << x << "," << y;
        EXPECT_EQ(masks[1]->PixelColor(x, y), masks[0]->PixelColor(x, y)) << x << "," << y;
      }
    }
    // A clear pixel shows the background, a half-transparent one lies over it.
    EXPECT_EQ(composed[0]->PixelColor(0, 0), Rgb(255, 255, 255));
    EXPECT_NE(masks[0]->PixelColor(0, 0), masks[0]->PixelColor(2, 0));
  }
}

// Damaged and hostile PNGs are files that could not be loaded, quickly.
TEST_F(PngTest, DamagedAndHostilePngsAreLoadFailures) {
  PngSpec spec;
  spec.width = 64;
  spec.height = 64;
  spec.sample = [](int x, int y) -> std::array<unsigned, 4> {
    return {static_cast<unsigned>(x * 4), static_cast<unsigned>(y * 4), 7, 255};
  };
  ASSERT_TRUE(WritePngFile("good.png", spec));
  const std::string good = ReadFile("good.png");
  auto put32 = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  };
  auto withCrc = [](std::string s, size_t chunk) {  // chunk: offset of its length field
    const uint32_t length = static_cast<uint32_t>(static_cast<uint8_t>(s[chunk])) << 24 |
                            static_cast<uint32_t>(static_cast<uint8_t>(s[chunk + 1])) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(s[chunk + 2])) << 8 |
                            static_cast<uint8_t>(s[chunk + 3]);
    const uint32_t crc = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(s.data() + chunk + 4), length + 4));
    for (int i = 0; i < 4; ++i)
      s[chunk + 8 + length + static_cast<size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
    return s;
  };
  std::string huge = good;  // claims 60000 x 60000 with 64 x 64 pixels of data
  put32(huge, 16, 60000);
  put32(huge, 20, 60000);
  std::string wide = good;  // 2^31 - 1 columns, one row
  put32(wide, 16, 0x7FFFFFFF);
  put32(wide, 20, 1);
  std::string longChunk = good;  // the IDAT's length runs past the end
  put32(longChunk, 33, 0x7FFFFFF0);
  std::string badCrc = good;
  badCrc[30] ^= 1;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty-ish.png", std::string(good, 0, 8)},
      {"cut.png", good.substr(0, good.size() / 2)},
      {"huge.png", withCrc(huge, 8)},
      {"wide.png", withCrc(wide, 8)},
      {"long.png", longChunk},
      {"crc.png", badCrc},
      {"notpng.png", "GIF89a not a png"},
  };
  for (const auto& [name, bytes] : files) {
    WriteFile(name, bytes);
    const testing::MeasuredOutcome outcome = testing::RunProgramMeasured(GIFCONV_BINARY, {name});
    EXPECT_EQ(outcome.code, 0) << name;
    EXPECT_EQ(ReadFile("out.txt"), "*** >>> Error loading file \"" + name + "\"!\r\n") << name;
    EXPECT_FALSE(fs::exists(fs::path(name).replace_extension(".gif"))) << name;
#ifndef GIFCONV_NO_COST_BOUNDS
    EXPECT_LT(outcome.peakRssBytes, int64_t{200} << 20) << name;
#endif
  }
}

// -PNG: the first frame as -BMP shows it, indexed, its transparent colour
// clear in tRNS; the token's file kind and the overwrite rule as for BMP.
TEST_F(PngTest, PngOutputIsTheBmpPictureWithItsTransparency) {
  // A 4 x 2 GIF, 4 colours, index 2 transparent.
  const std::string gif(
      "GIF89a\x04\x00\x02\x00\x81\x00\x00"
      "\x00\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00\xff"  // black, red, green, blue
      "\x21\xf9\x04\x01\x00\x00\x02\x00"                  // index 2 transparent
      "\x2c\x00\x00\x00\x00\x04\x00\x02\x00\x00"
      "\x02\x05\x44\x34\x22\x01\x05\x00\x3b",  // 0 1 2 3 / 2 2 1 0
      52);
  WriteFile("t.gif", gif);
  ASSERT_EQ(Run("t.gif -BMP").out, "t.gif ==> t.bmp\r\n");
  ASSERT_EQ(Run("t.gif -png").out, "t.gif ==> t.png\r\n");
  EXPECT_EQ(Run("t.gif -PNG").out,
            "Output file t.png already exists.  Use \"-F\"  to force overwriting.\r\n");
  const std::string png = ReadFile("t.png");
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[25], 3) << "indexed";
  gifengine::codec::TPngImage decoded;
  ASSERT_TRUE(gifengine::codec::DecodePng(
      std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()), decoded));
  gifengine::gif::TGIFImage document;
  document.LoadFromNamedFile("t.gif");
  const gifengine::picture::TBitmap& bitmap = *document.FirstFrameBitmap();
  const gifengine::frame::TGIFSubImage& frame = *document.FrameList().FrameAt(0);
  ASSERT_TRUE(frame.IsTransparent);
  int clear = 0;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = decoded.Pixels.data() + 4 * static_cast<size_t>(y * 4 + x);
      EXPECT_EQ(Rgb(p[2], p[1], p[0]), bitmap.PixelColor(x, y)) << x << "," << y;
      const bool transparent = frame.Pixels()[y * 4 + x] == 2;
      EXPECT_EQ(p[3], transparent ? 0 : 255) << x << "," << y;
      clear += transparent;
    }
  }
  EXPECT_GT(clear, 0);
  // Every other token keeps its refusal.
  EXPECT_NE(Run("t.gif -PN").out.find("Output format \"PN\" is not supported"), std::string::npos);
}

// A GIF made from a PNG and written back as PNG gives the same pixels.
TEST_F(PngTest, PngThroughGifAndBackKeepsEveryPixel) {
  PngSpec spec;
  spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  spec.width = 40;
  spec.height = 30;
  spec.sample = [](int x, int y) -> std::array<unsigned, 4> {
    return {static_cast<unsigned>(x % 8 * 32), static_cast<unsigned>(y % 6 * 40), 77,
            (x + y) % 7 == 0 ? 0u : 255u};
  };
  ASSERT_TRUE(WritePngFile("r.png", spec));
  ASSERT_EQ(Run("r.png").out, "r.png ==> r.gif\r\n");
  EXPECT_EQ(Run("r.gif -PNG").out,  // the source stays without -F
            "Output file r.png already exists.  Use \"-F\"  to force overwriting.\r\n");
  EXPECT_EQ(Run("r.gif -PNG -F").out, "r.gif ==> r.png\r\n");
  const std::string png = ReadFile("r.png");
  gifengine::codec::TPngImage decoded;
  ASSERT_TRUE(gifengine::codec::DecodePng(
      std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()), decoded));
  ASSERT_EQ(decoded.Width, 40);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const auto s = spec.sample(x, y);
      const uint8_t* p = decoded.Pixels.data() + 4 * static_cast<size_t>(y * 40 + x);
      ASSERT_EQ(p[3], s[3]) << x << "," << y;
      if (s[3] != 0) {
        ASSERT_EQ(Rgb(p[2], p[1], p[0]), Rgb(s[0], s[1], s[2])) << x << "," << y;
      }
    }
  }
}

// Every corpus GIF whose first frame loads: its PNG decodes (libpng) to the
// pixels of its BMP, and holds alpha 0 exactly where the frame's own 8-bit
// rendering shows its transparent index.
TEST(PngCorpus, FirstFrameAsPngDecodesToTheBmpPixels) {
  const std::vector<fs::path> files = gifconv::testing::ListFiles(GIFCONV_CORPUS, {".gif"});
  if (files.empty()) GTEST_SKIP() << "no corpus at " << GIFCONV_CORPUS;
  int checked = 0;
  for (const fs::path& file : files) {
    gifengine::gif::TGIFImage document;
    try {
      document.LoadFromNamedFile(file.string());
    } catch (const std::exception&) {
      continue;
    }
    if (document.IsEmpty()) continue;
    gifengine::picture::TBitmap* bitmap = nullptr;
    try {
      bitmap = document.FirstFrameBitmap();
    } catch (const std::exception&) {
      continue;
    }
    if (bitmap == nullptr || bitmap->Width() == 0 || bitmap->Height() == 0) continue;
    if (int64_t{bitmap->Width()} * bitmap->Height() > 4'000'000) continue;
    const gifengine::frame::TGIFSubImage& first = *document.FrameList().FrameAt(0);
    const int transparent =
        bitmap->BitsPerPixel() <= 8 && first.IsTransparent && first.ControlExtension != nullptr
            ? first.ControlExtension->TransparentIndex()
            : -1;
    const std::vector<uint8_t> png = gifengine::codec::CompressBitmapToPng(*bitmap, transparent);
    gifengine::codec::TPngImage decoded;
    ASSERT_TRUE(gifengine::codec::DecodePng(png, decoded)) << file;
    ASSERT_EQ(decoded.Width, bitmap->Width()) << file;
    ASSERT_EQ(decoded.Height, bitmap->Height()) << file;
    for (int y = 0; y < decoded.Height; ++y) {
      const uint8_t* row = bitmap->ScanLine(y).data();
      for (int x = 0; x < decoded.Width; ++x) {
        const uint8_t* p = decoded.Pixels.data() + 4 * (static_cast<size_t>(y) * decoded.Width + x);
        ASSERT_EQ(Rgb(p[2], p[1], p[0]), bitmap->PixelColor(x, y)) << file << " " << x << "," << y;
        const bool clear = transparent >= 0 && row[x] == transparent;
        ASSERT_EQ(p[3], clear ? 0 : 255) << file << " " << x << "," << y;
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

// Every corpus PNG converts or is refused as a file that could not be
// loaded; nothing else, nothing on standard error, in bounded time.
TEST_F(PngTest, EveryCorpusPngConvertsOrIsRefused) {
  const std::vector<fs::path> files = gifconv::testing::ListFiles(GIFCONV_CORPUS, {".png"});
  if (files.empty()) GTEST_SKIP() << "no corpus at " << GIFCONV_CORPUS;
  int converted = 0;
  for (const fs::path& file : files) {
    fs::copy_file(file, "in.png", fs::copy_options::overwrite_existing);
    const testing::ProgramOutcome outcome = Run("in.png -F");
    EXPECT_EQ(outcome.code, 0) << file;
    EXPECT_EQ(outcome.err, "") << file;
    if (outcome.out == "in.png ==> in.gif\r\n") {
      ++converted;
    } else {
      EXPECT_EQ(outcome.out, "*** >>> Error loading file \"in.png\"!\r\n") << file;
    }
  }
  EXPECT_GT(converted, static_cast<int>(files.size()) / 2);
}

}  // namespace
}  // namespace gifconv
