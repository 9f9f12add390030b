// Prints how every GIF under a directory (default: the corpus) reads in this
// engine and in giflib: one line per file where giflib reads the file and
// we do not simply agree, then the count of files per verdict
// (fuzz/giflib_comparison.h). Exit code 2 when a difference is a fault.
//   giflib_table [directory]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz/giflib_comparison.h"
#include "platform/stream.h"
#include "support/corpus_files.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(GIFCONV_CORPUS) / "gif";
  if (!fs::is_directory(root)) {
    std::fprintf(stderr, "no directory %s\n", root.string().c_str());
    return 1;
  }
  const std::vector<fs::path> files = gifconv::testing::ListFiles(root, {".gif"});
  std::map<std::string, int> counts;
  for (const fs::path& file : files) {
    const std::vector<uint8_t> bytes = gifengine::platform::ReadWholeFile(file.string());
    const fuzz::Comparison result = fuzz::CompareWithGiflib(bytes.data(), bytes.size());
    std::string row = fuzz::VerdictName(result.verdict);
    // There the detail is our own load's error, if any.
    if (result.verdict == fuzz::Verdict::GiflibRefuses)
      row += result.detail.empty() ? ", we load" : ", we fail";
    ++counts[row];
    if (result.verdict != fuzz::Verdict::Agree && result.verdict != fuzz::Verdict::GiflibRefuses) {
      std::printf("%-32s %s%s%s\n", fuzz::VerdictName(result.verdict),
                  fs::relative(file, root).string().c_str(), result.detail.empty() ? "" : ": ",
                  result.detail.c_str());
    }
  }
  std::printf("\n| verdict | files |\n|---|---|\n");
  for (const auto& [row, count] : counts) std::printf("| %s | %d |\n", row.c_str(), count);
  std::printf("| total | %zu |\n", files.size());
  return counts.count(fuzz::VerdictName(fuzz::Verdict::Differs)) != 0 ? 2 : 0;
}
