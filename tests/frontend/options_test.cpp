// The leading "--" options: how they are parsed, the error lines, help and
// version, and what each one changes in the files the driver writes. The
// files are read back with independent decoders (giflib, libjpeg).
#include "frontend/options.h"

#include <gtest/gtest.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
//
#include <jpeglib.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "frontend/driver.h"
#include "frontend/played_metafile.h"
#include "gif/giflib_oracle.h"
#include "picture/bitmap.h"
#include "picture/system_palettes.h"
#include "platform/console.h"
#include "support/raster_files.h"
#include "temp_dir.h"
#include "usage_text.h"

namespace gifconv {
namespace {

using gifengine::testing::DecodeWithGiflib;
using gifengine::testing::OracleGif;
using Action = ParsedCommandLine::Action;

// Puts the program name in front, because ParseCommandLine takes a whole argv-like list and keeps
// its first entry. That is why the expected args below begin with "gifconv" although the tests
// don't pass it. The vector is taken by value, so the insert works on a copy.
ParsedCommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "gifconv");
  return ParseCommandLine(args);
}

// Checks one option at a time against a complete CommandOptions. The fields the option should
// leave alone are compared too, so a name that set the right field and disturbed another one would
// also fail.
TEST(CommandOptions, NamesSelectTheEngineSettings) {
  struct Case {
    std::string option;
    // The defaults with the one field changed that the option is meant to set.
    CommandOptions expected;
  };
  // Builds an expected value by applying the change to freshly constructed options. The fields
  // that are not named thus follow the defaults of CommandOptions, and a new default needs no edit
  // in this table.
  auto with = [](auto change) {
    CommandOptions options;
    change(options);
    return options;
  };
  using namespace gifengine;
  const Case cases[] = {
      {"--palette=cube", with([](auto& o) { o.palette = color::pcCube216; })},
      {"--palette=optimized", with([](auto& o) { o.palette = color::pcOptimized; })},
      {"--palette=optimized-system", with([](auto& o) { o.palette = color::pcOptimizedSystem; })},
      {"--palette=gray", with([](auto& o) { o.palette = color::pcGray256; })},
      {"--palette=gray4", with([](auto& o) { o.palette = color::pcSystemGray4; })},
      {"--palette=bw", with([](auto& o) { o.palette = color::pcBlackWhite; })},
      {"--palette=system20", with([](auto& o) { o.palette = color::pcSystem20; })},
      {"--palette=halftone", with([](auto& o) { o.palette = color::pcHalftone; })},
      {"--dither=none", with([](auto& o) { o.dither = color::dkNearest; })},
      {"--dither=floyd-steinberg", with([](auto& o) { o.dither = color::dkFloydSteinberg; })},
      {"--dither=stucki", with([](auto& o) { o.dither = color::dkStucki; })},
      {"--dither=sierra", with([](auto& o) { o.dither = color::dkSierra; })},
      {"--dither=jarvis-judice-ninke",
       with([](auto& o) { o.dither = color::dkJarvisJudiceNinke; })},
      {"--dither=stevenson-arce", with([](auto& o) { o.dither = color::dkStevensonArce; })},
      {"--dither=burkes", with([](auto& o) { o.dither = color::dkBurkes; })},
      {"--encoder=lzw", with([](auto& o) { o.encoder = gifengine::lzw::ecLZW; })},
      {"--encoder=rle", with([](auto& o) { o.encoder = gifengine::lzw::ecRunLength; })},
      {"--jpeg-quality=1", with([](auto& o) { o.jpegQuality = 1; })},
      {"--jpeg-quality=100", with([](auto& o) { o.jpegQuality = 100; })},
      {"--jobs=1", with([](auto& o) { o.jobs = 1; })},
      {"--jobs=1023", with([](auto& o) { o.jobs = 1023; })},
  };
  for (const Case& c : cases) {
    // The two arguments after the option show where parsing stops: the option is taken out of
    // args, while "-F", with its single dash, stays for the driver to read.
    const ParsedCommandLine parsed = Parse({c.option, "a.bmp", "-F"});
    ASSERT_EQ(parsed.action, Action::Run) << c.option;
    EXPECT_EQ(parsed.args, (std::vector<std::string>{"gifconv", "a.bmp", "-F"})) << c.option;
    const CommandOptions& o = parsed.options;
    EXPECT_EQ(o.palette, c.expected.palette) << c.option;
    EXPECT_EQ(o.dither, c.expected.dither) << c.option;
    EXPECT_EQ(o.encoder, c.expected.encoder) << c.option;
    EXPECT_EQ(o.jpegQuality, c.expected.jpegQuality) << c.option;
    EXPECT_EQ(o.jobs, c.expected.jobs) << c.option;
    // Without --colors the depth stays at 8 bits, for --palette=optimized as well as for the fixed
    // palettes.
    EXPECT_EQ(o.reductionBits, 8) << c.option;
  }
}

TEST(CommandOptions, DefaultsAreTheConvertersFixedSettings) {
  // These values are written out rather than taken from a default CommandOptions, so that changing
  // a default there shows up here. A jobs value of 0 can't be typed, as --jobs=0 is an error, so
  // it also tells that the option was not given.
  const ParsedCommandLine parsed = Parse({"a.bmp"});
  EXPECT_EQ(parsed.action, Action::Run);
  EXPECT_EQ(parsed.options.palette, gifengine::color::pcCube216);
  EXPECT_EQ(parsed.options.reductionBits, 8);
  EXPECT_EQ(parsed.options.dither, gifengine::color::dkNearest);
  EXPECT_EQ(parsed.options.encoder, 0);
  EXPECT_EQ(parsed.options.jpegQuality, 90);
  EXPECT_EQ(parsed.options.jobs, 0u);
}

TEST(CommandOptions, ColorsGiveTheSmallestPowerOfTwoThatHoldsThem) {
  // The bits are the base-2 logarithm rounded up, with cases on both sides of a power of two: 16
  // colours fit in 4 bits, 17 need 5 (32 entries), 128 fit in 7 and 129 need 8. The range ends, 2
  // and 256, give 1 and 8 bits.
  const std::pair<int, int> cases[] = {{2, 1},  {3, 2},   {4, 2},   {5, 3},   {16, 4},
                                       {17, 5}, {100, 7}, {128, 7}, {129, 8}, {256, 8}};
  for (const auto& [colors, bits] : cases) {
    const ParsedCommandLine parsed =
        Parse({"--palette=optimized", "--colors=" + std::to_string(colors), "a.bmp"});
    ASSERT_EQ(parsed.action, Action::Run) << colors;
    EXPECT_EQ(parsed.options.reductionBits, bits) << colors;
  }
  // In either order.
  EXPECT_EQ(Parse({"--colors=16", "--palette=optimized", "a.bmp"}).options.reductionBits, 4);
}

// Parsing stops at the first argument that does not begin with two dashes, or at a bare "--",
// which is itself dropped. What comes after reaches args unchanged and in order, even when it
// looks like an option.
TEST(CommandOptions, OnlyLeadingArgumentsAreOptions) {
  // After the input name everything keeps its old meaning (here: ignored
  // second arguments of the to-GIF direction).
  ParsedCommandLine parsed = Parse({"a.bmp", "--dither=burkes"});
  EXPECT_EQ(parsed.action, Action::Run);
  EXPECT_EQ(parsed.options.dither, gifengine::color::dkNearest);
  EXPECT_EQ(parsed.args, (std::vector<std::string>{"gifconv", "a.bmp", "--dither=burkes"}));
  // A single dash is no option; "./--x.gif" is a name.
  parsed = Parse({"-F", "./--x.gif"});
  // Here "-F" already ends the options, so the file name behind it isn't examined at all.
  EXPECT_EQ(parsed.args, (std::vector<std::string>{"gifconv", "-F", "./--x.gif"}));
  // The last of a repeated option wins.
  parsed = Parse({"--dither=stucki", "--dither=sierra", "a.bmp"});
  EXPECT_EQ(parsed.options.dither, gifengine::color::dkSierra);
  // "--" ends the options: what follows is taken as it stands, a second
  // "--" included.
  parsed = Parse({"--", "--x.gif", "-BMP"});
  EXPECT_EQ(parsed.action, Action::Run);
  EXPECT_EQ(parsed.args, (std::vector<std::string>{"gifconv", "--x.gif", "-BMP"}));
  parsed = Parse({"--palette=gray", "--", "--p.bmp"});
  EXPECT_EQ(parsed.options.palette, gifengine::color::pcGray256);
  EXPECT_EQ(parsed.args, (std::vector<std::string>{"gifconv", "--p.bmp"}));
  parsed = Parse({"--", "--", "a.bmp"});
  EXPECT_EQ(parsed.args, (std::vector<std::string>{"gifconv", "--", "a.bmp"}));
  // Options alone leave no argument.
  parsed = Parse({"--encoder=rle"});
  EXPECT_EQ(parsed.action, Action::Run);
  // Missing input is no parse error: the action stays Run and args holds just the program name,
  // which leaves that case to the code that uses args.
  EXPECT_EQ(parsed.args, std::vector<std::string>{"gifconv"});
}

// Pins the wording of the error lines. The lists of names appear in them in a fixed order, so
// adding, renaming or reordering a palette or dither name means changing the strings here too.
TEST(CommandOptions, ErrorLines) {
  const std::string palettes =
      "cube, optimized, optimized-system, gray, gray4, bw, system20, halftone";
  const std::string dithers =
      "none, floyd-steinberg, stucki, sierra, jarvis-judice-ninke, stevenson-arce, burkes";
  // An unknown option is reported up to its "=", so "--x=1" gives "--x". Names and values are
  // case-sensitive. Numbers must be plain digits: a sign or a trailing blank is refused, and the
  // blank is echoed, hence the two spaces after 16. The twenty-digit value is larger than 64 bits
  // can hold and must be refused rather than wrap into the range. An empty value counts as missing
  // for --palette= but as a value for --version=. The --colors check depends on another option, so
  // it can't be settled while --colors itself is read.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--x"}, "Unknown option --x"},
      {{"--x=1"}, "Unknown option --x"},
      {{"--x.gif", "-BMP"}, "Unknown option --x.gif"},
      {{"--Dither=none"}, "Unknown option --Dither"},
      {{"--dither=xyz"}, "Invalid value for --dither: xyz (expected " + dithers + ")"},
      {{"--dither=FLOYD-STEINBERG"},
       "Invalid value for --dither: FLOYD-STEINBERG (expected " + dithers + ")"},
      {{"--dither"}, "Missing value for --dither= (expected " + dithers + ")"},
      {{"--palette=web"}, "Invalid value for --palette: web (expected " + palettes + ")"},
      {{"--palette="}, "Missing value for --palette= (expected " + palettes + ")"},
      {{"--encoder=gzip"}, "Invalid value for --encoder: gzip (expected lzw, rle)"},
      {{"--colors=1"}, "Invalid value for --colors: 1 (expected 2 to 256)"},
      {{"--colors=257"}, "Invalid value for --colors: 257 (expected 2 to 256)"},
      {{"--colors=+16"}, "Invalid value for --colors: +16 (expected 2 to 256)"},
      {{"--colors=16 "}, "Invalid value for --colors: 16  (expected 2 to 256)"},
      {{"--colors=99999999999999999999"},
       "Invalid value for --colors: 99999999999999999999 (expected 2 to 256)"},
      {{"--jpeg-quality=0"}, "Invalid value for --jpeg-quality: 0 (expected 1 to 100)"},
      {{"--jpeg-quality=101"}, "Invalid value for --jpeg-quality: 101 (expected 1 to 100)"},
      {{"--jpeg-quality=-5"}, "Invalid value for --jpeg-quality: -5 (expected 1 to 100)"},
      {{"--jobs=0"}, "Invalid value for --jobs: 0 (expected 1 to 1023)"},
      {{"--jobs=1024"}, "Invalid value for --jobs: 1024 (expected 1 to 1023)"},
      {{"--jobs=two"}, "Invalid value for --jobs: two (expected 1 to 1023)"},
      {{"--help=yes"}, "Option --help takes no value"},
      {{"--version="}, "Option --version takes no value"},
      {{"--colors=16"}, "Option --colors needs --palette=optimized"},
      {{"--palette=gray", "--colors=16"}, "Option --colors needs --palette=optimized"},
      // The first bad option is the one reported; --help does not hide it.
      {{"--help", "--dither=xyz", "--y"},
       "Invalid value for --dither: xyz (expected " + dithers + ")"},
  };
  for (const auto& [args, line] : cases) {
    const ParsedCommandLine parsed = Parse(args);
    EXPECT_EQ(parsed.action, Action::Error) << args[0];
    // The parser supplies the "*** ERROR: " prefix but no line end; the driver adds that when it
    // writes the line.
    EXPECT_EQ(parsed.error, "*** ERROR: " + line) << args[0];
  }
}

// --- Through the driver ---

struct RunResult {
  // Starts at a value that is neither of the codes the tests expect (0 for success, 1 for an
  // option error), so a result that was not filled in can't pass for a run.
  int code = -1;
  std::string text;
};

// Runs the whole converter in this process on files in the test's directory. The usual path is
// WriteBmp24 to make an input, Run or ConvertAndDecode to convert it, and Entry to turn a decoded
// index back into a colour. The files are named relative to the current directory.
class OptionsDriverTest : public testing::TempDirTest {
 protected:
  static RunResult Run(std::vector<std::string> args) {
    // The converter runs inside this test program: metafiles go to the
    // helper the build made.
    SetMetafileHelper(GIFCONV_METAFILE_HELPER);
    // A full path as the program name, where Parse uses the bare one. HelpAndVersion expects the
    // usage text for plain "gifconv", so the driver has to drop the directory.
    args.insert(args.begin(), "/usr/bin/gifconv");
    gifengine::platform::StringSink sink;
    RunResult result;
    result.code = RunConverter(args, sink);
    result.text = sink.Text();
    return result;
  }

  // Turns the chars of the file into unsigned bytes, so values from 128 up compare and decode as
  // 128 to 255 even where char is signed.
  static std::vector<uint8_t> Bytes(const std::string& name) {
    const std::string text = ReadFile(name);
    return {text.begin(), text.end()};
  }

  // Writes a 24-bit BMP whose pixel (x, y) is colorAt(x, y).
  template <class ColorAt>
  static void WriteBmp24(const std::string& name, int width, int height, ColorAt colorAt) {
    // The colour function returns red, green, blue, while a 24-bit row holds blue, green, red, so
    // the order is reversed on the way in. Pixel x takes the bytes 3x to 3x + 2: pixel 2 has its
    // blue at 6, green at 7 and red at 8.
    gifengine::picture::TBitmap bitmap;
    bitmap.SetPixelFormat(gifengine::picture::pf24bit);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = bitmap.ScanLine(y).data();
      for (int x = 0; x < width; ++x) {
        const std::array<uint8_t, 3> rgb = colorAt(x, y);
        row[3 * x] = rgb[2];
        row[3 * x + 1] = rgb[1];
        row[3 * x + 2] = rgb[0];
      }
    }
    SaveBitmapAsBmp(bitmap, name);
  }

  // Converts name.bmp with the options and decodes the GIF with giflib.
  static OracleGif ConvertAndDecode(const std::string& name, std::vector<std::string> options) {
    // The file name and "-F" are appended after the options because only leading arguments count
    // as options. The name is passed without its extension, since it forms the input, the output
    // and the expected message.
    options.push_back(name + ".bmp");
    options.push_back("-F");
    const RunResult result = Run(options);
    // These checks are EXPECT and not ASSERT because ASSERT needs a function that returns void.
    // After a failure the function still returns, with an empty OracleGif.
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.text, name + ".bmp ==> " + name + ".gif\r\n");
    const auto decoded = DecodeWithGiflib(Bytes(name + ".gif"));
    EXPECT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded ? decoded->frames.size() : 0u, 1u);
    return decoded && decoded->frames.size() == 1 ? *decoded : OracleGif{};
  }

  // Looks the index up in the frame's own colour table if it has one, else in the global table.
  // The tables are flat with three bytes per colour, so index 192 reads bytes 576 to 578. The GIF
  // must have a frame and the index must lie within the table; neither is checked here.
  static std::array<uint8_t, 3> Entry(const OracleGif& gif, uint8_t index) {
    const std::vector<uint8_t>& colors =
        gif.frames[0].localColors.empty() ? gif.globalColors : gif.frames[0].localColors;
    const size_t at = 3 * size_t{index};
    return {colors[at], colors[at + 1], colors[at + 2]};
  }
};

TEST_F(OptionsDriverTest, ErrorsWriteOneLineAndConvertNothing) {
  // A valid input has to exist, or the missing a.gif below could be due to the missing source
  // instead of the bad option.
  WriteBmp24("a.bmp", 2, 2, [](int, int) { return std::array<uint8_t, 3>{1, 2, 3}; });
  for (const std::string option : {"--bogus", "--dither=xyz", "--colors=300"}) {
    const RunResult result = Run({option, "a.bmp"});
    EXPECT_EQ(result.code, 1) << option;
    // The expected text comes from the parser itself, so this checks what the driver adds: a CR LF
    // and nothing more. The wording is covered by ErrorLines.
    EXPECT_EQ(result.text, ParseCommandLine({"p", option}).error + "\r\n") << option;
    EXPECT_FALSE(std::filesystem::exists("a.gif")) << option;
  }
}

TEST_F(OptionsDriverTest, HelpAndVersion) {
  RunResult result = Run({"--help"});
  EXPECT_EQ(result.code, 0);
  const std::string usage = testing::UsageText("gifconv");
  // ASSERT, because the substr below would throw if the output were shorter than the usage text.
  // Here substr merely cuts at the end, so a short output compares unequal and the test stops.
  ASSERT_EQ(result.text.substr(0, usage.size()), usage);
  const std::string options = result.text.substr(usage.size());
  for (const char* name :
       {"--help",          "--version",      "--palette=NAME",   "--colors=N",
        "--dither=NAME",   "--encoder=NAME", "--jpeg-quality=N", "--background=#RRGGBB",
        "--frames",        "--jobs=N",       "./--x.gif",        "-PNG",
        "power of two",    "stevenson-arce", "halftone",         "--optimize",
        "--animate",       "--delay=CS",     "--loop=N",         "--output=NAME.gif",
        "--frame-palettes"}) {
    EXPECT_NE(options.find(name), std::string::npos) << name;
  }
  // One line per option, after a blank line and a heading.
  size_t lines = 0;
  // The search text starts with the line end, so an option named in the middle of a line is not
  // counted. The heading before the list gives the first option its line end as well. The 16
  // expected lines match the names with two dashes in the list above; a new option needs both
  // changed.
  for (size_t at = options.find("\r\n   --"); at != std::string::npos;
       at = options.find("\r\n   --", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 16u);

  result = Run({"--version"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, VersionLine() + "\r\n");
  // rfind with position 0 can match only at the start, so this is a "begins with" test. The size
  // check after it makes sure that something follows the name.
  EXPECT_EQ(VersionLine().rfind("gifconv ", 0), 0u);
  EXPECT_GT(VersionLine().size(), std::string("gifconv ").size());
  // Help and version answer before any file is looked at.
  EXPECT_EQ(Run({"--version", "missing.gif", "-BMP"}).text, VersionLine() + "\r\n");
}

TEST_F(OptionsDriverTest, ANameStartingWithDashesIsReachedWithItsDirectory) {
  WriteBmp24("--x.bmp", 2, 1, [](int x, int) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(x * 255), 0, 0};
  });
  // The file does exist, yet the name is read as an option. With "./" in front it is an ordinary
  // argument, and the message shows the input as it was typed but the output without its
  // directory.
  EXPECT_EQ(Run({"--x.bmp"}).text, "*** ERROR: Unknown option --x.bmp\r\n");
  const RunResult result = Run({"./--x.bmp"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, "./--x.bmp ==> --x.gif\r\n");
  EXPECT_TRUE(std::filesystem::exists("--x.gif"));
}

// Pixels with known places on the fixed palettes.
constexpr std::array<std::array<uint8_t, 3>, 4> kProbe{{
    {255, 128, 0},    // cube 192 = (255, 102, 0)
    {100, 100, 100},  // gray 100; four grays: index 1 (128); bw: black
    {128, 128, 128},  // bw: white (32768 > 32512)
    {255, 0, 0},      // gray 76; four grays: black (255 against 383)
}};

// Converts the same four pixels with different palettes and compares first the indices, then some
// of the table entries. Both are needed: right indices into a wrong table would still show wrong
// colours.
TEST_F(OptionsDriverTest, FixedPalettesGiveTheirEntriesAndIndices) {
  WriteBmp24("probe.bmp", 4, 1, [](int x, int) { return kProbe[static_cast<size_t>(x)]; });
  struct Case {
    std::string palette;
    std::vector<uint8_t> indices;
  };
  // The first pixel (255, 128, 0) traced. Cube: the levels are 258 div 51 = 5, 131 div 51 = 2 and
  // 3 div 51 = 0, so 180 + 12 + 0 = 192. Gray: 19635 + 19200 = 38835, div 256 = 151. Black and
  // white: 38835 is above 32512, so white. Four grays: the distances are 383, 255, 319 and 382, so
  // index 1.
  const Case cases[] = {
      {"cube", {192, 86, 86, 180}},   // 36 r + 6 g + b with levels (v + 3) div 51
      {"gray", {151, 100, 128, 76}},  // (77 r + 150 g + 29 b) div 256
      {"bw", {1, 0, 1, 0}},
      {"gray4", {1, 1, 1, 0}},  // (0, 128, 192, 255) by the sum of differences
  };
  for (const Case& c : cases) {
    const OracleGif gif = ConvertAndDecode("probe", {"--palette=" + c.palette});
    ASSERT_EQ(gif.frames.size(), 1u) << c.palette;
    EXPECT_EQ(gif.frames[0].pixels, c.indices) << c.palette;
  }
  OracleGif gif = ConvertAndDecode("probe", {"--palette=cube"});
  EXPECT_EQ(Entry(gif, 192), (std::array<uint8_t, 3>{255, 102, 0}));
  gif = ConvertAndDecode("probe", {"--palette=gray"});
  EXPECT_EQ(Entry(gif, 76), (std::array<uint8_t, 3>{76, 76, 76}));
  gif = ConvertAndDecode("probe", {"--palette=bw"});
  EXPECT_EQ(Entry(gif, 0), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(Entry(gif, 1), (std::array<uint8_t, 3>{255, 255, 255}));
  gif = ConvertAndDecode("probe", {"--palette=gray4"});
  EXPECT_EQ(Entry(gif, 1), (std::array<uint8_t, 3>{128, 128, 128}));
  EXPECT_EQ(Entry(gif, 3), (std::array<uint8_t, 3>{255, 255, 255}));
}

TEST_F(OptionsDriverTest, SystemPalettesLeadTheTable) {
  WriteBmp24("probe.bmp", 4, 1, [](int x, int) { return kProbe[static_cast<size_t>(x)]; });
  const auto system = gifengine::picture::DefaultPaletteEntries();
  for (const std::string palette : {"system20", "optimized-system"}) {
    const OracleGif gif = ConvertAndDecode("probe", {"--palette=" + palette});
    ASSERT_EQ(gif.frames.size(), 1u);
    // system20: the 20 colours in order; optimized-system: the first ten at
    // the start and the last ten at 246 to 255.
    for (int i = 0; i < 20; ++i) {
      // The last ten system colours are i = 10 to 19, and 236 + i places them at 246 to 255. The
      // condition groups as (system20 or i < 10), so system20 uses i itself for all twenty.
      const int at = palette == "system20" || i < 10 ? i : 236 + i;
      const auto& e = system[static_cast<size_t>(i)];
      EXPECT_EQ(Entry(gif, static_cast<uint8_t>(at)),
                (std::array<uint8_t, 3>{e.Red, e.Green, e.Blue}))
          << palette << " " << i;
    }
  }
  // With room for every colour, optimized-system keeps them exact between
  // the system colours.
  const OracleGif gif = ConvertAndDecode("probe", {"--palette=optimized-system"});
  // The places 10 to 245 are the 236 entries left between the two system blocks. Four probe
  // colours fit there easily, so each must come back exactly and not as a near system colour.
  for (size_t x = 0; x < kProbe.size(); ++x) {
    const uint8_t index = gif.frames[0].pixels[x];
    EXPECT_TRUE(index >= 10 && index < 246) << x;
    EXPECT_EQ(Entry(gif, index), kProbe[x]) << x;
  }
}

TEST_F(OptionsDriverTest, OptimizedPaletteHoldsThePicturesColoursUpToTheCount) {
  // Eight colours in distinct regions of the colour cube, 4 pixels each.
  const std::array<std::array<uint8_t, 3>, 8> colors{{{10, 20, 30},
                                                      {250, 10, 10},
                                                      {10, 240, 10},
                                                      {20, 20, 250},
                                                      {240, 240, 20},
                                                      {200, 30, 220},
                                                      {30, 220, 220},
                                                      {128, 128, 128}}};
  // The colour depends on the column alone, so the 4 rows are alike and each colour has the same
  // weight when the palette is built.
  WriteBmp24("eight.bmp", 8, 4, [&](int x, int) { return colors[static_cast<size_t>(x)]; });
  OracleGif gif = ConvertAndDecode("eight", {"--palette=optimized"});
  ASSERT_EQ(gif.frames.size(), 1u);
  for (int y = 0; y < 4; ++y) {
    for (size_t x = 0; x < 8; ++x) {
      // The decoded pixels are one flat row-major array, so pixel (x, y) is at 8 y + x. The
      // colours are compared and not the indices, because the order of an optimized palette is not
      // what is tested here.
      EXPECT_EQ(Entry(gif, gif.frames[0].pixels[8 * static_cast<size_t>(y) + x]), colors[x]);
    }
  }
  // --colors=3 gives a palette of 4: at most four indices, each standing for
  // the mean of its pixels.
  gif = ConvertAndDecode("eight", {"--palette=optimized", "--colors=3"});
  ASSERT_EQ(gif.frames.size(), 1u);
  // The set keeps each index once, so its size is the number of palette entries in use. 3 colours
  // round up to 2 bits, which is why 4 and not 3 are expected.
  const std::set<uint8_t> used(gif.frames[0].pixels.begin(), gif.frames[0].pixels.end());
  EXPECT_EQ(used.size(), 4u);
  for (uint8_t index : used) EXPECT_LT(index, 4);
}

// Compares each name in two ways: the driver's output against the engine called directly with the
// expected kind, and the patterns against each other. The first finds a name tied to the wrong
// kernel, the second finds kernels that give the same result.
TEST_F(OptionsDriverTest, EachDitherNameSelectsItsKernel) {
  // Grays on black and white. The first two pixels are mid gray, so the
  // first is white with an error of -127 whose share reaches the second;
  // the rest is a ramp that lets every kernel leave its own pattern.
  const auto level = [](int x, int y) {
    return static_cast<uint8_t>(y == 0 && x < 2 ? 128 : 40 + 9 * x + 14 * y);
  };
  // Equal channels keep the gray exact: the weights 77, 150 and 29 add up to 256, so the weighted
  // sum is 256 v and the value under test is v itself.
  WriteBmp24("gray.bmp", 16, 6, [&](int x, int y) {
    const uint8_t v = level(x, y);
    return std::array<uint8_t, 3>{v, v, v};
  });
  const std::pair<std::string, gifengine::color::TDiffusionKind> kernels[] = {
      {"none", gifengine::color::dkNearest},
      {"floyd-steinberg", gifengine::color::dkFloydSteinberg},
      {"stucki", gifengine::color::dkStucki},
      {"sierra", gifengine::color::dkSierra},
      {"jarvis-judice-ninke", gifengine::color::dkJarvisJudiceNinke},
      {"stevenson-arce", gifengine::color::dkStevensonArce},
      {"burkes", gifengine::color::dkBurkes},
  };
  std::set<std::vector<uint8_t>> patterns;
  for (const auto& [name, kind] : kernels) {
    const OracleGif gif = ConvertAndDecode("gray", {"--palette=bw", "--dither=" + name});
    ASSERT_EQ(gif.frames.size(), 1u) << name;
    // The same engine called directly, by its kind.
    gifengine::picture::TBitmap source;
    source.SetPixelFormat(gifengine::picture::pf24bit);
    source.SetSize(16, 6);
    for (int y = 0; y < 6; ++y) {
      // Sets blue, green and red of a pixel to the same level, giving the picture that gray.bmp
      // holds without going through a file.
      for (int x = 0; x < 16; ++x) std::fill_n(source.ScanLine(y).data() + 3 * x, 3, level(x, y));
    }
    const auto reduced =
        gifengine::color::ReduceToPalette(source, gifengine::color::pcBlackWhite, kind, 8);
    std::vector<uint8_t> expected;
    for (int y = 0; y < 6; ++y) {
      // The reduced bitmap has one index byte per pixel. Taking 16 bytes from each row separately
      // keeps row padding out of the comparison, as the decoded GIF has none.
      const uint8_t* row = reduced->ScanLine(y).data();
      expected.insert(expected.end(), row, row + 16);
    }
    EXPECT_EQ(gif.frames[0].pixels, expected) << name;
    patterns.insert(gif.frames[0].pixels);
    if (kind == gifengine::color::dkNearest) {
      // Plain thresholds: white from (32512 / 256) + 1 = 128 up.
      for (size_t i = 0; i < 96; ++i) {
        EXPECT_EQ(gif.frames[0].pixels[i],
                  level(static_cast<int>(i % 16), static_cast<int>(i / 16)) >= 128 ? 1 : 0)
            << i;
      }
    } else {
      // White first; the carried error (7/16, 8/42, 5/32, 7/48, 32/200 of
      // -127 ...) is enough to make the second pixel black for all but
      // Stevenson-Arce, whose first share goes two pixels ahead.
      EXPECT_EQ(gif.frames[0].pixels[0], 1) << name;
      // The smallest share that reaches the neighbour is 7/48 of -127, about -18.5: 128 falls to
      // about 109, below the white threshold. With Stevenson-Arce the second pixel gets nothing
      // from the first and stays at 128, which is white.
      EXPECT_EQ(gif.frames[0].pixels[1], kind == gifengine::color::dkStevensonArce ? 1 : 0) << name;
    }
  }
  // Seven names and seven different patterns, so no kernel behaves like another or like plain
  // nearest colour.
  EXPECT_EQ(patterns.size(), 7u);
}

TEST_F(OptionsDriverTest, RunLengthFilesDecodeToTheSamePixels) {
  // Long runs, single pixels and every palette colour.
  WriteBmp24("runs.bmp", 300, 7, [](int x, int y) {
    // The divisor sets the run length and grows with the row: row 0 changes at each pixel, row 1
    // every 10 and row 6 every 55. The result steps through 0, 51 up to 255, and y * 36 ends at
    // 216, so the channels stay within a byte.
    const int v = (x / (1 + y * 9)) % 6 * 51;
    return std::array<uint8_t, 3>{static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v),
                                  static_cast<uint8_t>(y * 36)};
  });
  const OracleGif lzw = ConvertAndDecode("runs", {});
  // Has to be read before the next conversion, which writes to the same runs.gif.
  const std::vector<uint8_t> lzwBytes = Bytes("runs.gif");
  const OracleGif rle = ConvertAndDecode("runs", {"--encoder=rle"});
  const std::vector<uint8_t> rleBytes = Bytes("runs.gif");
  ASSERT_EQ(rle.frames.size(), 1u);
  EXPECT_EQ(rle.frames[0].pixels, lzw.frames[0].pixels);
  EXPECT_EQ(rle.frames[0].localColors, lzw.frames[0].localColors);
  // Without this the test would also pass if --encoder=rle had no effect, since the decoded pixels
  // are meant to be equal.
  EXPECT_NE(rleBytes, lzwBytes);
  // Everything before the image data is the same.
  const size_t header = 13 + 10 + 3 * 256;
  // The 791 bytes are the signature and logical screen descriptor (13), the image descriptor (10)
  // and a colour table of 256 entries (768). The length is checked first because std::equal is
  // given no end for its second range.
  ASSERT_GT(rleBytes.size(), header);
  EXPECT_TRUE(std::equal(lzwBytes.begin(), lzwBytes.begin() + header, rleBytes.begin()));
}

// The luminance and chrominance quantization tables of a JPEG file, in
// natural (row-major) order.
std::array<std::vector<int>, 2> QuantTables(const std::string& bytes) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  // The error handler must be in place before jpeg_create_decompress, which can already report
  // errors. The standard handler ends the program on a fatal one, so the bytes have to be a
  // readable JPEG.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  // libjpeg reads straight from this memory and makes no copy, so the string must stay alive until
  // the header is read.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  // Reading the header is enough: it runs through the markers up to the first scan, and the
  // quantization tables come before that. No pixels are decoded.
  jpeg_read_header(&cinfo, TRUE);
  std::array<std::vector<int>, 2> tables;
  for (size_t t = 0; t < 2; ++t) {
    // A slot the file does not define is null and leaves its vector empty, which then fails the
    // comparison with a 64-entry table.
    if (cinfo.quant_tbl_ptrs[t] == nullptr) continue;
    // Copied out here because jpeg_destroy_decompress frees the tables.
    tables[t].assign(cinfo.quant_tbl_ptrs[t]->quantval, cinfo.quant_tbl_ptrs[t]->quantval + 64);
  }
  jpeg_destroy_decompress(&cinfo);
  return tables;
}

TEST_F(OptionsDriverTest, JpegQualitySetsTheQuantizationTables) {
  // The example tables of the JPEG standard, which quality 50 uses as they
  // are; quality q < 50 scales them by 5000 / q percent and q >= 50 by
  // 200 - 2 q percent, rounding, at least 1 and (baseline) at most 255.
  const std::vector<int> luminance{16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                   58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                   22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                   77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                   103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
  const std::vector<int> chrominance{
      17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
      99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  // Works in whole numbers, with + 50 for rounding. For the entry 16, quality 25 scales by 200
  // percent to 32, and quality 90 by 20 percent to (320 + 50) / 100 = 3. Quality 1 scales by 5000
  // percent to 800, cut to 255; quality 100 scales by 0 and is raised to 1.
  auto scaled = [](const std::vector<int>& table, int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> out;
    for (int v : table) out.push_back(std::clamp((v * scale + 50) / 100, 1, 255));
    return out;
  };
  WriteFile("g.gif",
            ReadFile(std::string(GIFCONV_TEST_DATA) + "/gif/image-gif_tests_samples_sample_1.gif"));
  struct Case {
    std::vector<std::string> options;
    int quality;
  };
  // No option and an explicit 90 must agree. 50 is where the two scaling formulas meet, 25 uses
  // the lower one, and 1 and 100 are the ends of the range, where the limits 255 and 1 take
  // effect.
  const Case cases[] = {{{}, 90},
                        {{"--jpeg-quality=90"}, 90},
                        {{"--jpeg-quality=50"}, 50},
                        {{"--jpeg-quality=1"}, 1},
                        {{"--jpeg-quality=25"}, 25},
                        {{"--jpeg-quality=100"}, 100}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"g.gif", "-JPG", "-F"});
    // ASSERT, because g.jpg is written again for each case: after a failed run the tables read
    // below could be those of the case before.
    ASSERT_EQ(Run(args).code, 0);
    const auto tables = QuantTables(ReadFile("g.jpg"));
    EXPECT_EQ(tables[0], scaled(luminance, c.quality)) << c.quality;
    EXPECT_EQ(tables[1], scaled(chrominance, c.quality)) << c.quality;
  }
  // These two test the scaled helper itself at qualities where the answer is known, so that an
  // error in it isn't taken for one in the converter.
  EXPECT_EQ(scaled(luminance, 50), luminance);
  EXPECT_EQ(scaled(luminance, 100), std::vector<int>(64, 1));
}

// FNV-1a, 64 bits: a fingerprint of an output file.
uint64_t Fingerprint(const std::string& bytes) {
  // XOR first, then multiply, with the product wrapping modulo 2 to the 64. The loop variable must
  // be unsigned char: a negative char would be sign-extended and change the upper bits too. Empty
  // input returns the start value.
  uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3u;
  return h;
}

// Compares size and fingerprint with recorded values, once without options and once with the
// defaults spelled out. Any change to the bytes written fails here, so an intended change of the
// output means recording new values.
TEST_F(OptionsDriverTest, WithoutOptionsOrWithTheDefaultsTheOutputsAreUnchanged) {
  // The bytes the converter wrote before it had options.
  struct Case {
    std::string source;  // under tests/data
    std::string input;   // copied here under this name
    std::string format;  // "" to GIF, else -BMP or -JPG
    std::string output;
    size_t size;
    uint64_t fingerprint;
  };
  const Case cases[] = {
      {"bmp/pal8.bmp", "pal8.bmp", "", "pal8.gif", 5510, 0xa35709942cde9e1f},
      {"bmp/rgb32bf.bmp", "rgb32bf.bmp", "", "rgb32bf.gif", 2911, 0x7f9b035f637cffb1},
      {"bmp/V5_A1_R5_G5_B5.bmp", "v5.bmp", "", "v5.gif", 968, 0x638ea0e744b4af88},
      {"jpeg/hippopotamus.jpeg", "hippo.jpg", "", "hippo.gif", 1292, 0xcbcd0f0ffed8131c},
      {"jpeg/peacock.grayscale.jpeg", "peacock.jpg", "", "peacock.gif", 8877, 0x1633f84a69cf9fb7},
      {"ico/smile.ico", "smile.ico", "", "smile.gif", 179, 0xe782d9f252a668b1},
      {"ico/bmp-32bpp-alpha.ico", "alpha.ico", "", "alpha.gif", 262, 0x9e9f8907d180a63d},
      {"wmf/pillow_drawing.wmf", "drawing.wmf", "", "drawing.gif", 429, 0xfe9d48024ee4a94e},
      {"gif/wuffs_hippopotamus.interlaced.gif", "hippo.gif", "-BMP", "hippo.bmp", 2086,
       0xf3dcf4cd5996bff3},
      {"gif/wuffs_hippopotamus.interlaced.gif", "hippo.gif", "-JPG", "hippo.jpg", 1219,
       0xf38008ba8027a09d},
      {"gif/image-gif_tests_samples_sample_1.gif", "s1.gif", "-BMP", "s1.bmp", 1198,
       0x2d04795395083139},
      {"gif/image-gif_tests_samples_sample_1.gif", "s1.gif", "-JPG", "s1.jpg", 755,
       0xd15c09d75ac0ce21},
      {"gif/wuffs_artificial-gif_frame-out-of-bounds.gif", "oob.gif", "-BMP", "oob.bmp", 70,
       0x2907ff55d68b5f86},
      {"gif/wuffs_artificial-gif_frame-out-of-bounds.gif", "oob.gif", "-JPG", "oob.jpg", 686,
       0x3c631fbbfa34c219},
  };
  // --jobs=1 is not the default, which is 0. It belongs here because the number of jobs must not
  // alter the bytes.
  const std::vector<std::string> defaults{"--palette=cube", "--dither=none", "--encoder=lzw",
                                          "--jpeg-quality=90", "--jobs=1"};
  for (const Case& c : cases) {
    for (const bool withDefaults : {false, true}) {
      // Each run starts in an empty directory, since names recur: hippo.gif is the output of one
      // case and the input of others. Removing the directory also removes the current one, so
      // current_path has to be set again to the new directory of that name.
      std::filesystem::remove_all(Dir());
      std::filesystem::create_directory(Dir());
      std::filesystem::current_path(Dir());
      WriteFile(c.input, ReadFile(std::string(GIFCONV_TEST_DATA) + "/" + c.source));
      std::vector<std::string> args = withDefaults ? defaults : std::vector<std::string>{};
      args.push_back(c.input);
      // For conversions to GIF the format argument is left out entirely; an empty string would be
      // passed on as an argument of its own.
      if (!c.format.empty()) args.push_back(c.format);
      const RunResult result = Run(args);
      EXPECT_EQ(result.code, 0) << c.source;
      EXPECT_EQ(result.text, c.input + " ==> " + c.output + "\r\n") << c.source;
      const std::string bytes = ReadFile(c.output);
      EXPECT_EQ(bytes.size(), c.size) << c.source << " " << c.format << " " << withDefaults;
      EXPECT_EQ(Fingerprint(bytes), c.fingerprint)
          << c.source << " " << c.format << " " << withDefaults;
    }
  }
}

}  // namespace
}  // namespace gifconv
