#include <gtest/gtest.h>

#include <string>

#include "frontend/enumeration.h"

namespace gifconv {
namespace {

struct MatchCase {
  std::string name;
  std::string pattern;
  bool ignoreCase;
  bool expected;
};

TEST(WildcardMatch, Table) {
  const MatchCase cases[] = {
      // The pattern may be used up before the name: the rest is not looked at.
      {"a.gif", "*.gif", true, true},
      {"B.GIF", "*.gif", true, true},
      {"c.gifx", "*.gif", true, true},
      {"d.gif.bak", "*.gif", true, true},
      {"e.gi", "*.gif", true, false},  // the name is used up first
      {"gif", "*.gif", true, false},
      {"image1.gif", "image1.gif", true, true},
      {"IMAGE1.GIF", "image1.gif", true, true},
      {"image1.gif2", "image1.gif", true, true},
      {"image10.gif", "image1.gif", true, false},
      {"abc", "abc*", true, true},
      {"abcdef", "abc*", true, true},
      {"ab", "abc*", true, false},
      // Character classes.
      {"a5c", "a#c", true, true},
      {"abc", "a#c", true, false},
      {"abc", "a@c", true, true},
      {"aZc", "a@c", true, true},
      {"a5c", "a@c", true, false},
      {"a c", "a@c", true, false},
      {"a5c", "a$c", true, true},
      {"abc", "a$c", true, true},
      {"a c", "a$c", true, false},
      {"a_c", "a$c", true, false},
      {"a-c", "a~c", true, true},
      {"a.c", "a~c", true, true},
      {"abc", "a~c", true, false},
      {"a5c", "a~c", true, false},
      {"a c", "a~c", true, false},
      {"a\xE9"
       "c",
       "a~c", true, true},  // a Latin-1 letter is no ASCII letter
      {"a\xE9"
       "c",
       "a@c", true, false},
      {"a\xB2"
       "c",
       "a#c", true, false},  // superscript two is no digit
      {"a?c", "a?c", true, true},
      {"a#c", "a#c", true, false},  // "#" is a class, never itself
      // Empty name or pattern never match.
      {"", "*", true, false},
      {"a", "", true, false},
      {"", "", true, false},
      // Case folding: ASCII only, applied to the name character.
      {"A.GIF", "*.gif", false, false},
      {"a.gif", "*.GIF", true, true},
      {"a.GiF", "*.gIf", true, true},
      {"\xC9.gif", "\xE9.gif", true, false},
      {"\xE9.gif", "\xE9.gif", true, true},
      {"[", "{", true, false},  // no case pair outside A-Z / a-z
      // The latest star takes over; backtracking lets it swallow more.
      {"abcbcd", "a*bcd", true, true},
      {"ab.gif.bmp", "*.b*", true, true},
      {"xaxb", "*a*b", true, true},
      {"aaa", "*a*a*a*", true, true},
      {"aa", "*a*a*a", true, false},
      {"abc", "*", true, true},
      {"abc", "**", true, true},
      {"a", "?", true, true},
      {"a", "??", true, false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.name, c.pattern, c.ignoreCase), c.expected)
        << "name \"" << c.name << "\" pattern \"" << c.pattern << "\" ignoreCase " << c.ignoreCase;
  }
}

// Long names against a star pattern that keeps failing: the single
// remembered star keeps the work at name length times pattern length.
TEST(WildcardMatch, LongNameWithManyStarsTerminates) {
  const std::string name(4096, 'a');
  EXPECT_FALSE(WildcardMatch(name, "*a*a*a*a*a*a*a*b", true));
  EXPECT_TRUE(WildcardMatch(name + "b", "*a*a*a*a*a*a*a*b", true));
}

}  // namespace
}  // namespace gifconv
