// The change counts behind a frame's transparency: counted 16 pixels at a
// time as bit masks, they must be those of counting pixel by pixel, the
// masked stream written out as the writer masks it.
#include "gif/row_changes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace gifengine::gif {
namespace {

struct Counts {
  size_t plain = 0, masked = 0;
};

// Pixel by pixel over the rows joined: the transparent value is 256, and a
// pixel equal to the one before becomes it unless it continues a run of
// its own value in what is written.
Counts Reference(const std::vector<std::vector<uint8_t>>& now,
                 const std::vector<std::vector<uint8_t>>& before) {
  Counts counts;
  int lastPlain = 0, lastMasked = 0;
  for (size_t r = 0; r < now.size(); ++r) {
    for (size_t x = 0; x < now[r].size(); ++x) {
      const int value = now[r][x];
      counts.plain += value != lastPlain;
      lastPlain = value;
      const int shown = value == before[r][x] && value != lastMasked ? 256 : value;
      counts.masked += shown != lastMasked;
      lastMasked = shown;
    }
  }
  return counts;
}

TEST(ChangeCounter, CountsAsPixelByPixelOverRowsOfEveryLength) {
  // Few values and many pixels equal to the picture before: long runs,
  // runs of equal pixels broken by changes, holes across the 16-pixel
  // steps and across rows. Lengths around the step, and the first pixel's
  // value 0 or not.
  uint32_t state = 7;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (const size_t length : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 257u}) {
    for (const uint32_t equalIn8 : {0u, 3u, 6u, 8u}) {
      for (const uint32_t values : {1u, 2u, 3u, 200u}) {
        std::vector<std::vector<uint8_t>> now(5), before(5);
        for (size_t r = 0; r < now.size(); ++r) {
          for (size_t x = 0; x < length; ++x) {
            const auto value = static_cast<uint8_t>(next() % values);
            now[r].push_back(value);
            before[r].push_back(next() % 8 < equalIn8 ? value : static_cast<uint8_t>(value + 1));
          }
        }
        TChangeCounter counter;
        for (size_t r = 0; r < now.size(); ++r)
          counter.Add(now[r].data(), before[r].data(), now[r].size());
        const Counts expected = Reference(now, before);
        SCOPED_TRACE(testing::Message()
                     << "length " << length << ", equal " << equalIn8 << "/8, values " << values);
        EXPECT_EQ(counter.Plain(), expected.plain);
        EXPECT_EQ(counter.Masked(), expected.masked);
      }
    }
  }
}

TEST(ChangeCounter, WorkedExample) {
  // now 5 5 5 7 7, before 5 5 9 7 0: pixels 0 and 1 equal the picture
  // before; pixel 0 (5 after the start's 0) is a hole, pixel 1 continues
  // the hole, pixel 2 is drawn (5), pixel 3 equal but after a 5: a hole,
  // pixel 4 drawn (7). Masked: H H 5 H 7 against 0 -> 4 changes; plain:
  // 0 -> 5, 5 -> 7: 2.
  const uint8_t now[] = {5, 5, 5, 7, 7}, before[] = {5, 5, 9, 7, 0};
  TChangeCounter counter;
  counter.Add(now, before, 5);
  EXPECT_EQ(counter.Plain(), 2u);
  EXPECT_EQ(counter.Masked(), 4u);
}

}  // namespace
}  // namespace gifengine::gif
