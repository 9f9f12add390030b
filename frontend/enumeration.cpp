#include "frontend/enumeration.h"

#include <sys/stat.h>

#include "platform/filesystem.h"

namespace gifconv {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Only A-Z and a-z have another case; every other byte (accented letters of
// any code page included) stands for itself.
char ToggleAsciiCase(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c;
}

bool Satisfies(char x, char c, bool ignoreCase) {
  switch (c) {
    case '?':
      return true;
    case '#':
      return IsDigit(x);
    case '@':
      return IsLetter(x);
    case '$':
      return IsLetter(x) || IsDigit(x);
    case '~':
      return !IsLetter(x) && !IsDigit(x) && x != ' ';
    default:
      // Only the name character is folded; the pattern character is taken as
      // written, which makes either case of a pattern letter match both.
      return x == c || (ignoreCase && ToggleAsciiCase(x) == c);
  }
}

// Identifies a directory on the current recursion path, so that a symbolic
// link back to an ancestor cannot make the walk run away.
struct DirIdentity {
  dev_t device;
  ino_t inode;
};

bool IdentityOf(const std::string& path, DirIdentity& identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  identity = {st.st_dev, st.st_ino};
  return true;
}

void Scan(const std::string& pattern, const std::string& directory, int64_t limit, bool recurse,
          std::vector<std::string>& list, int64_t& count, std::vector<DirIdentity>& ancestors) {
  const std::string cwd = gifengine::platform::CurrentDirectory();
  std::string dir = directory.empty() ? cwd : directory;
  bool bare;
  std::string listed;
  if (dir.empty()) {
    // No current directory to be had: list it by its relative name and store
    // the names as they are, since they are relative to it.
    listed = ".";
    bare = true;
  } else {
    if (dir.back() == '/') dir.pop_back();
    // The root "/" has become "": it is listed as "/" and its names are
    // stored as "/name".
    listed = dir.empty() ? std::string("/") : dir;
    bare = dir == cwd;
  }

  bool onPath = false;
  if (recurse) {
    DirIdentity self{};
    if (IdentityOf(listed, self)) {
      for (const DirIdentity& seen : ancestors) {
        if (seen.device == self.device && seen.inode == self.inode) return;
      }
      ancestors.push_back(self);
      onPath = true;
    }
  }

  const bool patternHasExt = !gifengine::platform::ExtractFileExt(pattern).empty();
  for (const gifengine::platform::DirEntry& entry : gifengine::platform::ListDirectory(listed)) {
    if (entry.name == "." || entry.name == "..") continue;
    if (entry.isDirectory) {
      if (recurse) Scan(pattern, dir + "/" + entry.name, limit, recurse, list, count, ancestors);
      continue;
    }
    if (!WildcardMatch(entry.name, pattern, true)) continue;
    // "*.gif" must not take "README" nor "gif" take "x.gif": a match counts
    // only when both or neither of name and pattern carry an extension.
    const bool entryHasExt = !gifengine::platform::ExtractFileExt(entry.name).empty();
    if (entryHasExt != patternHasExt) continue;
    ++count;
    if (count < limit) {
      if (list.size() < static_cast<uint64_t>(count)) list.resize(static_cast<size_t>(count));
      list[static_cast<size_t>(count - 1)] = bare ? entry.name : dir + "/" + entry.name;
    }
  }
  if (onPath) ancestors.pop_back();
}

}  // namespace

void ScanDirectory(const std::string& pattern, const std::string& directory, int64_t limit,
                   bool recurse, std::vector<std::string>& list, int64_t& count) {
  std::vector<DirIdentity> ancestors;
  Scan(pattern, directory, limit, recurse, list, count, ancestors);
}

bool WildcardMatch(std::string_view name, std::string_view pattern, bool ignoreCase) {
  if (name.empty() || pattern.empty()) return false;
  size_t p = 0;
  size_t n = 0;
  bool haveStar = false;
  size_t starP = 0;  // pattern position just after the latest star
  size_t starN = 0;  // name position where that star's run currently ends
  for (;;) {
    if (p >= pattern.size()) return true;
    const char c = pattern[p++];
    if (c == '*') {
      haveStar = true;
      starP = p;
      starN = n;
      continue;
    }
    if (n >= name.size()) return false;
    const char x = name[n++];
    if (Satisfies(x, c, ignoreCase)) continue;
    if (!haveStar) return false;
    // Let the star swallow one more name character and try again from there.
    n = ++starN;
    p = starP;
  }
}

}  // namespace gifconv
