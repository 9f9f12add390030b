#include "gif/row_changes.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gifengine::gif {

void TChangeCounter::Step(uint8_t value, bool same) {
  const bool changed = value != last_;
  // Transparent: equal to the picture before, and not continuing a run of
  // its value (the pixel before is transparent or another value).
  const bool hole = same && (changed || hole_);
  plain_ += changed;
  masked_ += (hole != hole_) || (!hole && !hole_ && changed);
  last_ = value;
  hole_ = hole;
}

void TChangeCounter::Add(const uint8_t* now, const uint8_t* before, size_t count) {
  if (count == 0) return;
  Step(now[0], now[0] == before[0]);
  size_t x = 1;
#if defined(__SSE2__)
  // 16 pixels a step as bit masks, bit i for pixel x + i: E equal to the
  // picture before, D another value than the pixel before. A pixel is a
  // hole when it is in E and either in D or right after a hole, so the
  // holes of a run of E start at its first D and last to its end; the
  // pixels of the run before that first D are found by adding the run's
  // first bit, whose carry runs through exactly them.
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (; x + 16 <= count; x += 16) {
    const __m128i values = load(now + x);
    const auto equal =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(values, load(before + x))));
    const auto changed =
        ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(values, load(now + x - 1)))) &
        0xFFFF;
    const uint32_t seeds = equal & (changed | static_cast<uint32_t>(hole_));
    const uint32_t rest = equal & ~seeds;
    const uint32_t runStarts = equal & ~(equal << 1);
    const uint32_t kept = rest & ~(rest + runStarts);  // equal, but no hole
    const uint32_t holes = equal & ~kept;
    const uint32_t holesBefore = (holes << 1 | static_cast<uint32_t>(hole_)) & 0xFFFF;
    plain_ += static_cast<size_t>(std::popcount(changed));
    masked_ += static_cast<size_t>(
        std::popcount((holes ^ holesBefore) | (~holes & ~holesBefore & changed & 0xFFFF)));
    last_ = now[x + 15];
    hole_ = (holes >> 15 & 1) != 0;
  }
#endif
  for (; x < count; ++x) Step(now[x], now[x] == before[x]);
}

}  // namespace gifengine::gif
