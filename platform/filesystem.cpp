/*
 * Lists directories, tests for files and takes path strings apart, keeping no state between calls.
 * FileExists ties the pieces together: for a name with wildcards it splits off the directory part,
 * lists it and runs the matcher over the sorted entries. The path functions work on the text alone
 * and split at '/', without asking the disk.
 */
#include "platform/filesystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace gifengine::platform {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool IsDirectoryPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<DirEntry> ListDirectory(const std::string& directory) {
  std::vector<DirEntry> entries;
  // ExtractFileDir returns an empty string for a bare file name, which here means the current
  // directory.
  std::string dir = directory.empty() ? std::string(".") : directory;
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return entries;
  std::string prefix = dir.back() == '/' ? dir : dir + "/";
  while (dirent* entry = ::readdir(handle.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = entry->d_type == DT_DIR;
    // readdir does not follow links, and some file systems leave the type unknown; both cases need
    // a stat.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
      isDir = IsDirectoryPath(prefix + name);
    entries.push_back({std::move(name), isDir});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::string CurrentDirectory() {
  // With a null buffer getcwd allocates the result by malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

bool PlatformWildcardMatch(std::string_view name, std::string_view pattern) {
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    // A star is a wildcard even where the name holds a literal '*'.
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      // Mismatch after a star: let the star take one more character and retry. For "abcbd" against
      // "a*bd" the first try fails at 'c', starN moves from 1 by way of 2 to 3, and "bd" then
      // matches.
      p = starP;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  std::string fileName = ExtractFileName(name);
  if (fileName.find_first_of("*?") == std::string::npos) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }
  std::string dir = ExtractFileDir(name);
  if (dir.find_first_of("*?") != std::string::npos) return false;
  for (const DirEntry& entry : ListDirectory(dir)) {
    // The first match in sorted order decides: with a directory "a.gif" and a file "b.gif",
    // "*.gif" gives false.
    if (PlatformWildcardMatch(entry.name, fileName)) return !entry.isDirectory;
  }
  return false;
}

std::string ExtractFileDir(const std::string& name) {
  auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& name) {
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& name) {
  auto dot = name.rfind('.');
  auto slash = name.rfind('/');
  // A dot before the last slash belongs to a directory: "a.b/c" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot);
}

std::string ChangeFileExt(const std::string& name, const std::string& extension) {
  auto dot = name.rfind('.');
  auto slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return name + extension;
  return name.substr(0, dot) + extension;
}

std::string AsciiUpper(std::string text) {
  // Only a to z change, whatever the locale, so the bytes of accented UTF-8 letters pass through.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace gifengine::platform
