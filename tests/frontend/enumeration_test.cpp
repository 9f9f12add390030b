/*
 * Exercises ScanDirectory on real files that each test creates in a temporary directory, checking
 * which names it stores, in what order and form, and how many it counts. Most cases go through
 * Scan, which hands the function an empty list and a zero count and returns both together. The
 * count covers every match, while the list stops one short of the limit, so the two can differ. An
 * empty directory argument means the current directory, and this is why many cases pass "" after
 * writing files by bare name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/enumeration.h"
#include "temp_dir.h"

namespace gifconv {
namespace {

using Names = std::vector<std::string>;

class ScanDirectoryTest : public testing::TempDirTest {
 protected:
  struct Result {
    Names list;
    int64_t count = 0;
  };

  static Result Scan(const std::string& pattern, const std::string& directory, bool recurse = false,
                     int64_t limit = 1024) {
    Result result;
    // The list and count are in-out arguments that a recursive walk shares, so a fresh Result per
    // call keeps one scan's matches out of the next.
    ScanDirectory(pattern, directory, limit, recurse, result.list, result.count);
    return result;
  }
};

TEST_F(ScanDirectoryTest, CountsBeyondTheLimitButStoresLimitMinusOne) {
  Names all;
  for (int i = 0; i < 1500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.gif", i);
    WriteFile(name);
    all.push_back(name);
  }
  // The default limit of 1024 leaves room for 1023 names, f0000.gif to f1022.gif. Zero padding
  // makes creation order equal byte order, so the front of all is the expected list.
  const Result result = Scan("*.gif", "");
  EXPECT_EQ(result.count, 1500);
  ASSERT_EQ(result.list.size(), 1023u);
  EXPECT_EQ(result.list, Names(all.begin(), all.begin() + 1023));
}

TEST_F(ScanDirectoryTest, SmallLimit) {
  for (const char* name : {"a.gif", "b.gif", "c.gif", "d.gif"}) WriteFile(name);
  const Result result = Scan("*.gif", "", false, 3);
  EXPECT_EQ(result.count, 4);
  EXPECT_EQ(result.list, (Names{"a.gif", "b.gif"}));
}

TEST_F(ScanDirectoryTest, ByteOrderDotFilesAndCaseInsensitiveMatch) {
  for (const char* name :
       {"b.gif", "B.GIF", "a.gif", "_x.gif", ".hidden.gif", "a.gif.bak", "z.bmp", "gif"}) {
    WriteFile(name);
  }
  // Byte values decide the order: '.' is 0x2E, 'B' 0x42, '_' 0x5F and 'a' 0x61. The name a.gif.bak
  // is listed because it begins with a match, while gif has no dot for the pattern to match.
  EXPECT_EQ(Scan("*.gif", "").list,
            (Names{".hidden.gif", "B.GIF", "_x.gif", "a.gif", "a.gif.bak", "b.gif"}));
}

// A match counts only when name and pattern both have an extension or both
// have none.
TEST_F(ScanDirectoryTest, ExtensionsBothPresentOrBothAbsent) {
  for (const char* name : {"README", "Makefile", "a.gif", "b.txt"}) WriteFile(name);
  EXPECT_EQ(Scan("*", "").list, (Names{"Makefile", "README"}));
  EXPECT_EQ(Scan("*.*", "").list, (Names{"a.gif", "b.txt"}));
  EXPECT_EQ(Scan("READ*", "").list, (Names{"README"}));
}

TEST_F(ScanDirectoryTest, EmptyPatternAndMissingDirectoryListNothing) {
  // A matching file is present, so the empty result below comes from the empty pattern and not
  // from an empty directory.
  WriteFile("a.gif");
  Result result = Scan("", "");
  EXPECT_EQ(result.count, 0);
  EXPECT_TRUE(result.list.empty());
  result = Scan("*.gif", "no-such-dir/");
  EXPECT_EQ(result.count, 0);
  EXPECT_TRUE(result.list.empty());
}

// Names are stored bare when the directory text, less one trailing '/', equals the current
// directory's path; otherwise that text is put in front of them.
TEST_F(ScanDirectoryTest, StoredNameFormDependsOnExactDirectoryText) {
  std::filesystem::create_directory("sub");
  WriteFile("sub/n.gif");
  WriteFile("top.gif");
  EXPECT_EQ(Scan("*.gif", "").list, (Names{"top.gif"}));
  EXPECT_EQ(Scan("*.gif", Dir()).list, (Names{"top.gif"}));
  EXPECT_EQ(Scan("*.gif", Dir() + "/").list, (Names{"top.gif"}));  // one '/' dropped
  EXPECT_EQ(Scan("*.gif", "sub/").list, (Names{"sub/n.gif"}));
  EXPECT_EQ(Scan("*.gif", "sub").list, (Names{"sub/n.gif"}));
  EXPECT_EQ(Scan("*.gif", Dir() + "/sub/").list, (Names{Dir() + "/sub/n.gif"}));
  // The same directory written another way is not the same text.
  EXPECT_EQ(Scan("*.gif", "./").list, (Names{"./top.gif"}));
  // One of the two slashes is dropped and one is added when the name is joined, so the result
  // still shows both.
  EXPECT_EQ(Scan("*.gif", "sub//").list, (Names{"sub//n.gif"}));
}

// At the root, the scanned directory loses its only '/' and so never equals
// the current directory "/": names are stored as "/name".
TEST_F(ScanDirectoryTest, RootGivesSlashPrefixedNames) {
  std::filesystem::current_path("/");
  for (const std::string& directory : {std::string(), std::string("/")}) {
    // Neither pattern alone covers every file: "*.*" lists names with an extension and "*" those
    // without, so the two lists are joined.
    Result result = Scan("*.*", directory);
    Result plain = Scan("*", directory);
    result.list.insert(result.list.end(), plain.list.begin(), plain.list.end());
    // What lies in the root directory depends on the machine, and with no names the loop below
    // would check nothing.
    if (result.list.empty()) GTEST_SKIP() << "no plain files in /";
    for (const std::string& name : result.list) {
      ASSERT_GE(name.size(), 2u);
      EXPECT_EQ(name[0], '/') << name;
      EXPECT_NE(name[1], '/') << name;
      struct stat st {};
      EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
    }
  }
}

TEST_F(ScanDirectoryTest, PlainDirectoryNamedLikeAMatchIsSkipped) {
  std::filesystem::create_directory("x.gif");
  WriteFile("x.gif/inner.gif");
  WriteFile("y.gif");
  const Result flat = Scan("*.gif", "");
  EXPECT_EQ(flat.count, 1);
  EXPECT_EQ(flat.list, (Names{"y.gif"}));
  // With recursion it is entered, but still not listed itself.
  const Result deep = Scan("*.gif", "", true);
  // The walk enters x.gif at its sorted place, before y.gif. Files found below the start carry the
  // full path, because their directory is no longer the current one.
  EXPECT_EQ(deep.list, (Names{Dir() + "/x.gif/inner.gif", "y.gif"}));
}

TEST_F(ScanDirectoryTest, RecursionSharesListAndCount) {
  std::filesystem::create_directories("sub/deeper");
  WriteFile("a.gif");
  WriteFile("sub/b.gif");
  WriteFile("sub/x.txt");
  WriteFile("sub/deeper/c.GIF");
  WriteFile("z.gif");
  Result result = Scan("*.gif", "", true);
  EXPECT_EQ(result.count, 4);
  EXPECT_EQ(result.list,
            (Names{"a.gif", Dir() + "/sub/b.gif", Dir() + "/sub/deeper/c.GIF", "z.gif"}));

  result = Scan("*.gif", "sub/", true);
  // A relative start stays relative all the way down, unlike the empty directory above, which
  // yields full paths for subdirectories.
  EXPECT_EQ(result.list, (Names{"sub/b.gif", "sub/deeper/c.GIF"}));

  // The limit applies across the whole walk.
  result = Scan("*.gif", "", true, 3);
  // With a limit of 3, two names are stored, yet all four matches in three directories are still
  // counted.
  EXPECT_EQ(result.count, 4);
  EXPECT_EQ(result.list, (Names{"a.gif", Dir() + "/sub/b.gif"}));
}

// A symbolic link back to an ancestor is not followed again, so the walk
// ends and lists every file once.
TEST_F(ScanDirectoryTest, RecursionStopsAtLinkCycles) {
  std::filesystem::create_directory("sub");
  WriteFile("sub/b.gif");
  // Link targets resolve from the link's own directory, so up leads to the top directory and here
  // leads back to sub.
  std::filesystem::create_directory_symlink("..", "sub/up");
  std::filesystem::create_directory_symlink(".", "sub/here");
  WriteFile("a.gif");
  const Result result = Scan("*.gif", "", true);
  EXPECT_EQ(result.count, 2);
  EXPECT_EQ(result.list, (Names{"a.gif", Dir() + "/sub/b.gif"}));
}

// Links to files are files; a link to a directory is a directory.
TEST_F(ScanDirectoryTest, SymbolicLinksFollowTheirTarget) {
  std::filesystem::create_directory("d");
  WriteFile("f.gif");
  std::filesystem::create_symlink("f.gif", "link.gif");
  std::filesystem::create_directory_symlink("d", "dlink.gif");
  // The name dlink.gif fits the pattern but is left out because its target is a directory.
  EXPECT_EQ(Scan("*.gif", "").list, (Names{"f.gif", "link.gif"}));
}

}  // namespace
}  // namespace gifconv
