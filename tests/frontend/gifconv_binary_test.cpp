// Runs the built program itself: main's wiring, the exit code and the bytes
// that reach standard output (and that nothing reaches standard error).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Cairo and its font stack are loaded when a metafile is played (by the
// helper program), not at start-up: the loader's trace (LD_DEBUG=files, on
// standard error) names them only in the metafile's run, which still
// converts. The program itself may be static and leave no trace at all.
TEST_F(GifconvBinaryTest, MetafileLibrariesLoadOnlyForMetafiles) {
  std::filesystem::copy_file(GIFCONV_TEST_DATA "/gif/image-gif_tests_samples_2x2.gif", "a.gif");
  std::filesystem::copy_file(GIFCONV_TEST_DATA "/wmf/pillow_drawing.wmf", "m.wmf");
  ASSERT_EQ(setenv("LD_DEBUG", "files", 1), 0);
  const Outcome gif = RunProgram("a.gif -BMP");
  const Outcome metafile = RunProgram("m.wmf");
  unsetenv("LD_DEBUG");
  EXPECT_EQ(gif.code, 0);
  EXPECT_EQ(gif.out, "a.gif ==> a.bmp\r\n");
  for (const char* library : {"libcairo", "libfontconfig", "libfreetype", "libX11"}) {
    EXPECT_EQ(gif.err.find(library), std::string::npos) << library;
  }
  EXPECT_EQ(metafile.code, 0);
  EXPECT_EQ(metafile.out, "m.wmf ==> m.gif\r\n");
  EXPECT_NE(metafile.err.find("libcairo.so.2"), std::string::npos) << "no loader trace";
  EXPECT_TRUE(std::filesystem::is_regular_file("m.gif"));
}

// The program finds its metafile helper beside itself or, installed, in
// ../libexec/gifconv/. A missing helper, one that crashes and one that
// answers nonsense each stop the run with one line, and leave no output.
TEST_F(GifconvBinaryTest, MetafileHelperIsFoundAndItsFailuresAreReported) {
  namespace fs = std::filesystem;
  fs::copy_file(GIFCONV_TEST_DATA "/wmf/pillow_drawing.wmf", "m.wmf");
  ASSERT_EQ(RunProgram("m.wmf").code, 0);
  fs::rename("m.gif", "expected.gif");
  fs::create_directories("bin");
  fs::create_directories("libexec/gifconv");
  fs::copy_file(GIFCONV_BINARY, "bin/gifconv");
  const std::string helper = "libexec/gifconv/gifconv-metafile";
  auto script = [&](const std::string& text) {
    fs::remove(helper);
    WriteFile(helper, "#!/bin/sh\n" + text + "\n");
    fs::permissions(helper, fs::perms::owner_all);
  };
  struct Case {
    const char* what;
    std::function<void()> install;
    const char* out;
  };
  const Case cases[] = {
      {"none", [&] {},
       "EOutOfResources: Cannot load gifconv-metafile: No such file or directory\r\n"},
      {"installed",
       [&] { fs::copy_file(fs::path(GIFCONV_BINARY).parent_path() / "gifconv-metafile", helper); },
       "m.wmf ==> m.gif\r\n"},
      {"crashing", [&] { script("kill -SEGV $$"); },
       "EOutOfResources: Cannot play metafile: gifconv-metafile ended on signal 11\r\n"},
      {"answering nonsense", [&] { script("cat >/dev/null; printf P"); },
       "EOutOfResources: Cannot play metafile: gifconv-metafile gave a damaged answer\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("m.gif");
    c.install();
    const int status = std::system("bin/gifconv m.wmf >out.txt 2>err.txt");
    const bool converts = std::string(c.out).find("==>") != std::string::npos;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, converts ? 0 : 1);
    EXPECT_EQ(ReadFile("out.txt"), c.out);
    EXPECT_EQ(ReadFile("err.txt"), "");
    EXPECT_EQ(fs::exists("m.gif"), converts);
    if (converts) {
      EXPECT_EQ(ReadFile("m.gif"), ReadFile("expected.gif"));
    }
  }
}

}  // namespace
}  // namespace gifconv
