// Lists the files of one directory whose names match a wildcard pattern, and
// the wildcard matcher itself. The matcher's rules are the converter's own
// (they are what the user types), not the file system's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gifconv {

// Walks the entries of `directory` (the current directory when empty) in
// byte order of their names and counts every file whose name matches
// `pattern`, ignoring ASCII case. The n-th match goes into slot n (list[n-1])
// while `count` stays below `limit`; later matches are counted but not
// stored. A name is stored bare when the scanned directory is exactly the
// current directory, else as directory + "/" + name. With `recurse`,
// subdirectories are scanned into the same list and count. A directory that
// cannot be listed contributes nothing; no error is raised.
void ScanDirectory(const std::string& pattern, const std::string& directory, int64_t limit,
                   bool recurse, std::vector<std::string>& list, int64_t& count);

// The converter's wildcard match: "*" any run (only the latest star is ever
// backtracked to), "?" any character, "#" a digit, "@" an ASCII letter, "$" a
// letter or digit, "~" anything but a letter, digit or blank. The match
// succeeds as soon as the pattern is used up, whatever of the name is left.
// An empty name or pattern never matches.
bool WildcardMatch(std::string_view name, std::string_view pattern, bool ignoreCase);

}  // namespace gifconv
