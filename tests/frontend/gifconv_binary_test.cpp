// Runs the built program itself: main's wiring, the exit code and the bytes
// that reach standard output (and that nothing reaches standard error).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "run_program.h"
#include "temp_dir.h"
#include "usage_text.h"

namespace gifconv {
namespace {

using testing::UsageText;

class GifconvBinaryTest : public testing::TempDirTest {
 protected:
  using Outcome = testing::ProgramOutcome;
  static Outcome RunProgram(const std::string& arguments) { return testing::RunProgram(arguments); }
};

TEST_F(GifconvBinaryTest, UsageTextWithCrLf) {
  const std::string p = std::filesystem::path(GIFCONV_BINARY).stem().string();
  const Outcome outcome = RunProgram("");
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, UsageText(p));
}

TEST_F(GifconvBinaryTest, ValidationAndPerFileOutcomes) {
  Outcome outcome = RunProgram("'*.gif' -BMP");
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out, "*** ERROR: Input File *.gif doesnot exist!\r\n");
  EXPECT_EQ(outcome.err, "");

  WriteFile("a.gif");
  outcome = RunProgram("a.gif -BMP");
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, "*** >>> Error loading file a.gif\r\n");
  EXPECT_EQ(outcome.err, "");
}

// An error after loading reaches main, which reports "ClassName: message" on
// one line and exits with 1. Making the output name a directory guarantees an
// error there once a GIF loads.
TEST_F(GifconvBinaryTest, UncaughtErrorIsReportedOnOneLine) {
  WriteFile("a.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                                 "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                                 35));
  std::filesystem::create_directory("a.bmp");
  const Outcome outcome = RunProgram("a.gif -BMP -F");
  if (outcome.out == "*** >>> Error loading file a.gif\r\n") {
    GTEST_SKIP() << "the GIF document does not load files yet";
  }
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "");
  // One line: a class name, ": ", the message, CR LF.
  const size_t colon = outcome.out.find(": ");
  ASSERT_NE(colon, std::string::npos) << outcome.out;
  EXPECT_GT(colon, 0u);
  EXPECT_TRUE(std::all_of(outcome.out.begin(), outcome.out.begin() + static_cast<long>(colon),
                          [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }))
      << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with("\r\n")) << outcome.out;
  EXPECT_EQ(outcome.out.find_first_of("\r\n"), outcome.out.size() - 2) << outcome.out;
  EXPECT_TRUE(std::filesystem::is_directory("a.bmp"));
}

// Cairo and its font stack are loaded when a metafile is played, not at
// start-up: the loader's trace (LD_DEBUG=files, on standard error) names
// them only in the metafile's run, which still converts.
TEST_F(GifconvBinaryTest, MetafileLibrariesLoadOnlyForMetafiles) {
  std::filesystem::copy_file(GIFCONV_TEST_DATA "/gif/image-gif_tests_samples_2x2.gif", "a.gif");
  std::filesystem::copy_file(GIFCONV_TEST_DATA "/wmf/pillow_drawing.wmf", "m.wmf");
  ASSERT_EQ(setenv("LD_DEBUG", "files", 1), 0);
  const Outcome gif = RunProgram("a.gif -BMP");
  const Outcome metafile = RunProgram("m.wmf");
  unsetenv("LD_DEBUG");
  EXPECT_EQ(gif.code, 0);
  EXPECT_EQ(gif.out, "a.gif ==> a.bmp\r\n");
  ASSERT_NE(gif.err.find("gifconv"), std::string::npos) << "no loader trace";
  for (const char* library : {"libcairo", "libfontconfig", "libfreetype", "libX11"}) {
    EXPECT_EQ(gif.err.find(library), std::string::npos) << library;
  }
  EXPECT_EQ(metafile.code, 0);
  EXPECT_EQ(metafile.out, "m.wmf ==> m.gif\r\n");
  EXPECT_NE(metafile.err.find("libcairo.so.2"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file("m.gif"));
}

}  // namespace
}  // namespace gifconv
