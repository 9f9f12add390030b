// The file system as the converter sees it: sorted directory listings, the
// current directory and the existence test that accepts "*" and "?".
#pragma once

#include <string>
#include <vector>

namespace gifengine::platform {

struct DirEntry {
  std::string name;
  bool isDirectory = false;  // after following symbolic links
};

// Entries of the directory ("." and ".." left out, dot-files kept), sorted by
// name in byte order so that runs are repeatable. A directory that cannot be
// listed gives no entries.
std::vector<DirEntry> ListDirectory(const std::string& directory);

// The current working directory, or "" when it cannot be had.
std::string CurrentDirectory();

// "*" matches any run of characters, "?" any one character; case-sensitive.
bool PlatformWildcardMatch(std::string_view name, std::string_view pattern);

// True when the name (which may hold "*" and "?" in its file-name part)
// denotes a file: without wildcards, the entry exists and is not a directory;
// with them, the first matching entry of the listing is not a directory.
bool FileExists(const std::string& name);

// Directory part (up to and including the last '/'), file-name part and
// extension (from the last dot after the last '/', dot included).
std::string ExtractFileDir(const std::string& name);
std::string ExtractFileName(const std::string& name);
std::string ExtractFileExt(const std::string& name);
std::string ChangeFileExt(const std::string& name, const std::string& extension);
std::string AsciiUpper(std::string text);
std::string AsciiLower(std::string text);

}  // namespace gifengine::platform
