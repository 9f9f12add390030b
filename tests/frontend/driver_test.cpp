#include "frontend/driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/console.h"
#include "platform/exceptions.h"
#include "temp_dir.h"
#include "usage_text.h"

namespace gifconv {
namespace {

using testing::UsageText;

// The whole usage text for a program called P, every line ending in CR LF.

// A 1 x 1 GIF: two global colours, one frame holding index 0.
const std::string kTinyGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00"
    "\x00\x00\x00\xff\xff\xff"
    "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00"
    "\x02\x02\x44\x01\x00"
    "\x3b",
    35);

struct RunResult {
  int code = -1;
  std::string text;
};

class DriverTest : public testing::TempDirTest {
 protected:
  static RunResult Run(std::vector<std::string> args,
                       const std::string& program = "/usr/local/bin/gifconv.exe") {
    args.insert(args.begin(), program);
    gifengine::platform::StringSink sink;
    RunResult result;
    result.code = RunConverter(args, sink);
    result.text = sink.Text();
    return result;
  }
};

TEST_F(DriverTest, NoArgumentPrintsUsage) {
  const RunResult result = Run({});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.text, UsageText("gifconv"));
}

TEST_F(DriverTest, ProgramNameIsFileNameBeforeItsFirstDot) {
  EXPECT_EQ(Run({}, "./tools/my.tool.v2").text, UsageText("my"));
  EXPECT_EQ(Run({}, "conv").text, UsageText("conv"));
  EXPECT_EQ(Run({}, "dir.d/conv").text, UsageText("conv"));
}

TEST_F(DriverTest, GifInputAloneGivesUsageWithoutMessage) {
  WriteFile("a.gif");
  const RunResult result = Run({"a.gif"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.text, UsageText("gifconv"));
}

TEST_F(DriverTest, OutputFormatTokens) {
  WriteFile("a.gif");
  struct Case {
    std::vector<std::string> args;
    std::string token;  // refused with this token
  };
  const Case refused[] = {
      {{"a.gif", "-F"}, "F"},      {{"a.gif", "-BM"}, "BM"}, {{"a.gif", "-F", "-BMP"}, "F"},
      {{"a.gif", "-GIF"}, "GIF"},  {{"a.gif", "-"}, ""},     {{"a.gif", ""}, ""},
      {{"a.gif", "-jpeg"}, "JPE"},
  };
  for (const Case& c : refused) {
    const RunResult result = Run(c.args);
    EXPECT_EQ(result.code, 1) << c.token;
    EXPECT_EQ(result.text, "*** >>>   ERROR: Output format \"" + c.token +
                               "\" is not supported for output.\r\n\r\n" + UsageText("gifconv"));
  }
  // Characters 2 to 4, upper-cased, whatever the first one is. Accepted
  // tokens reach the load, which this file fails.
  for (const char* accepted : {"-BMP", "-bmp", "/BMP", "-BMPX", "xbMp", "-JPG", "-jpg", "+JpGeg",
                               "-PNG", "-png", "/PNGX"}) {
    const RunResult result = Run({"a.gif", accepted});
    EXPECT_EQ(result.code, 0) << accepted;
    EXPECT_EQ(result.text, "*** >>> Error loading file a.gif\r\n") << accepted;
  }
}

TEST_F(DriverTest, InputFormatTokens) {
  for (const char* name : {"photo.jpeg", "photo.jpe", "photo", "x.png", "x.gi", "x."})
    WriteFile(name);
  struct Case {
    std::string input;
    std::string token;
  };
  const Case refused[] = {{"photo", ""}, {"x.gi", "GI"}, {"x.", ""}};
  for (const Case& c : refused) {
    const RunResult result = Run({c.input, "-BMP"});
    EXPECT_EQ(result.code, 1) << c.input;
    EXPECT_EQ(result.text, "*** ERROR:Input format \"" + c.token + "\" is not supported.\r\n" +
                               UsageText("gifconv"));
  }
  // PNG and the JPEG extensions JPEG and JPE are read: these files reach the
  // load, and fail it (photo.jpe also matches photo.jpeg).
  const std::pair<const char*, const char*> accepted[] = {
      {"photo.jpeg", "*** >>> Error loading file \"photo.jpeg\"!\r\n"},
      {"photo.jpe",
       "*** >>> Error loading file \"photo.jpe\"!\r\n*** >>> Error loading file "
       "\"photo.jpeg\"!\r\n"},
      {"x.png", "*** >>> Error loading file \"x.png\"!\r\n"}};
  for (const auto& [input, text] : accepted) {
    const RunResult result = Run({input});
    EXPECT_EQ(result.code, 0) << input;
    // The listing order is the directory's: compare the lines as a set.
    std::multiset<std::string> got, want;
    for (auto [all, into] : {std::pair{result.text, &got}, std::pair{std::string(text), &want}})
      for (size_t at = 0, end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2)
        into->insert(all.substr(at, end - at));
    EXPECT_EQ(got, want) << input;
  }
}

TEST_F(DriverTest, InputMustExistAsAFile) {
  std::filesystem::create_directory("d.gif");
  std::filesystem::create_directory("sub");
  WriteFile("sub/a.gif");
  const char* missing[] = {
      "nothere.gif",
      "*.gif",      // the only match is a directory ...
      "d.gif",      // ... or the name is one
      "a.gif",      // it lives in sub, not here
      "sub/*.bmp",  // no match
      "1.gif",
  };
  for (const char* input : missing) {
    const RunResult result = Run({input, "-BMP"});
    EXPECT_EQ(result.code, 1) << input;
    EXPECT_EQ(result.text, std::string("*** ERROR: Input File ") + input + " doesnot exist!\r\n");
  }
}

TEST_F(DriverTest, WildcardWithoutMatchesNamesThePattern) {
  WriteFile("a.bmp");
  const RunResult result = Run({"*.gif", "-BMP"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.text, "*** ERROR: Input File *.gif doesnot exist!\r\n");
}

// "#" is a class of the converter's matcher but a plain character to the
// existence test: "#.gif" passes only when a file of that very name exists,
// and then lists the digit names, not "#.gif" itself.
TEST_F(DriverTest, MatcherClassesOnlyPassWithALiteralFile) {
  WriteFile("1.gif");
  EXPECT_EQ(Run({"#.gif", "-BMP"}).text, "*** ERROR: Input File #.gif doesnot exist!\r\n");
  WriteFile("#.gif");
  const RunResult result = Run({"#.gif", "-BMP"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, "*** >>> Error loading file 1.gif\r\n");
}

// A '*' that stands in a file name is still a wildcard in the argument.
TEST_F(DriverTest, StarMatchesALiteralStarInAName) {
  WriteFile("*xb.gif");
  const RunResult result = Run({"*b.gif", "-BMP"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, "*** >>> Error loading file *xb.gif\r\n");
}

// Every listed file is tried, in byte order, with the names as listed; load
// failures do not change the exit code. "a.gif" also lists names that only
// begin with a match.
TEST_F(DriverTest, LoadFailuresAreReportedPerFile) {
  for (const char* name : {"a.gif", "A.GIF", "a.gif.bak", "b.gif"}) WriteFile(name);
  RunResult result = Run({"a.gif", "-BMP"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text,
            "*** >>> Error loading file A.GIF\r\n"
            "*** >>> Error loading file a.gif\r\n"
            "*** >>> Error loading file a.gif.bak\r\n");

  std::filesystem::create_directory("sub");
  WriteFile("sub/c.gif");
  result = Run({"sub/c.gif", "-JPG", "-F"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, "*** >>> Error loading file sub/c.gif\r\n");
}

TEST_F(DriverTest, ToGifLoadFailureQuotesTheName) {
  // An extension no picture class is registered for, and damaged files.
  WriteFile("a.wmfx");
  WriteFile("b.bmp", "XY not a bitmap");
  WriteFile("c.jpg", "not a JPEG");
  RunResult result = Run({"a.wmfx"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, "*** >>> Error loading file \"a.wmfx\"!\r\n");

  // The second argument is ignored in this direction.
  result = Run({"b.bmp", "-JPG", "-F"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, "*** >>> Error loading file \"b.bmp\"!\r\n");

  result = Run({"c.JPG"});  // the existence test is case-sensitive
  EXPECT_EQ(result.code, 1);
  result = Run({"c.jpg"});
  EXPECT_EQ(result.text, "*** >>> Error loading file \"c.jpg\"!\r\n");
}

TEST_F(DriverTest, TellsHowManyMatchesWereLeftOut) {
  for (int i = 0; i < 1025; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.wmfx", i);
    WriteFile(name);
  }
  const RunResult result = Run({"*.wmfx"});
  EXPECT_EQ(result.code, 0);
  std::string expected;
  for (int i = 0; i < 1023; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "*** >>> Error loading file \"f%04d.wmfx\"!\r\n", i);
    expected += line;
  }
  expected +=
      "*** 2 more matching files were not converted (at most 1023 are converted per run).\r\n";
  EXPECT_EQ(result.text, expected);
}

// The paths below need a document that reads GIF files.

TEST_F(DriverTest, ExistingOutputIsKeptWithoutForceFlag) {
  WriteFile("a.gif", kTinyGif);
  WriteFile("a.bmp", "old");
  WriteFile("a.jpg", "old");
  const std::vector<std::string> unforced[] = {
      {"a.gif", "-BMP"}, {"a.gif", "-BMP", "-f"}, {"a.gif", "-BMP", "-F", "x"}};
  for (const auto& args : unforced) {
    const RunResult result = Run(args);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.text,
              "Output file a.bmp already exists.  Use \"-F\"  to force overwriting.\r\n");
  }
  const RunResult result = Run({"a.gif", "/jpg"});
  EXPECT_EQ(result.text,
            "Output file a.jpg already exists.  Use \"-F\"  to force overwriting.\r\n");
  EXPECT_EQ(ReadFile("a.bmp"), "old");
  EXPECT_EQ(ReadFile("a.jpg"), "old");
}

TEST_F(DriverTest, ForcedConversionWritesIntoTheCurrentDirectory) {
  std::filesystem::create_directory("sub");
  WriteFile("sub/a.gif", kTinyGif);
  WriteFile("a.bmp", "old");
  const RunResult result = Run({"sub/a.gif", "-BMP", "-F"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, "sub/a.gif ==> a.bmp\r\n");
  EXPECT_EQ(ReadFile("a.bmp").substr(0, 2), "BM");
  EXPECT_FALSE(std::filesystem::exists("sub/a.bmp"));
}

TEST_F(DriverTest, EveryNameBeginningWithAMatchIsConverted) {
  WriteFile("a.gif", kTinyGif);
  WriteFile("a.gif.bak", kTinyGif);
  const RunResult result = Run({"a.gif", "-JPG"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, "a.gif ==> a.jpg\r\na.gif.bak ==> a.gif.jpg\r\n");
  EXPECT_EQ(ReadFile("a.gif.jpg").substr(0, 2), "\xff\xd8");
}

// A 2 x 1 BMP, 24 bits per pixel: red, blue.
const std::string kTinyBmp(
    "BM\x3e\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00"
    "\x28\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x01\x00\x18\x00"
    "\x00\x00\x00\x00\x08\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\xff\xff\x00\x00\x00\x00",
    62);

// The picture is converted before the overwrite test, and the force flag is
// only seen as the exact second argument.
TEST_F(DriverTest, ToGifKeepsExistingOutputUnlessForced) {
  WriteFile("a.bmp", kTinyBmp);
  WriteFile("a.gif", "old");
  RunResult result = Run({"a.bmp"});
  const std::string exists =
      "Output file a.gif already exists.  Use \"-F\"  to force overwriting.\r\n";
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, exists);
  EXPECT_EQ(Run({"a.bmp", "-JPG", "-F"}).text, exists);
  EXPECT_EQ(Run({"a.bmp", "-f"}).text, exists);
  EXPECT_EQ(ReadFile("a.gif"), "old");

  result = Run({"a.bmp", "-F"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, "a.bmp ==> a.gif\r\n");
  EXPECT_EQ(ReadFile("a.gif").substr(0, 4), "GIF8");
}

// A GIF without any frame has no bitmap to write: the run stops with an
// error before any output file is made.
TEST_F(DriverTest, GifWithoutFramesStopsTheRun) {
  const std::string noFrames("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x3b", 20);
  WriteFile("e.gif", noFrames);
  {
    gifengine::gif::TGIFImage document;
    document.LoadFromNamedFile("e.gif");
    EXPECT_TRUE(document.IsEmpty());
    EXPECT_EQ(document.FirstFrameBitmap(), nullptr);
  }
  try {
    Run({"e.gif", "-BMP"});
    ADD_FAILURE() << "the run went on";
  } catch (const gifengine::platform::EInvalidGraphic& error) {
    EXPECT_STREQ(error.what(), "GIF file has no image: e.gif");
  }
  EXPECT_FALSE(std::filesystem::exists("e.bmp"));
}

}  // namespace
}  // namespace gifconv
