// Listing the picture files of a folder tree, for the tests and tools that
// walk the corpus: one sorted, case-blind, error-tolerant walk instead of a
// loop in each of them.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace gifconv::testing {

// Whether the path's extension, in lower case, is one of `extensions`
// (given in lower case with the dot, e.g. ".gif").
inline bool HasExtension(const std::filesystem::path& path,
                         const std::vector<std::string_view>& extensions) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// The regular files under `root` (into subfolders when `recursive`) with one
// of `extensions`, sorted by path. A missing folder gives none; a folder that
// cannot be read part way gives what was listed before it.
inline std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& root,
                                                    const std::vector<std::string_view>& extensions,
                                                    bool recursive = true) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code error;
  if (!fs::is_directory(root, error)) return files;
  auto take = [&](const fs::directory_entry& entry) {
    std::error_code ignored;
    if (entry.is_regular_file(ignored) && HasExtension(entry.path(), extensions))
      files.push_back(entry.path());
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error))
      take(*it);
  } else {
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
      take(*it);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The corpus's GIF files (its gif/ folder), sorted; none without a corpus.
inline std::vector<std::filesystem::path> CorpusGifs(const std::filesystem::path& corpus) {
  return ListFiles(corpus / "gif", {".gif"});
}

}  // namespace gifconv::testing
