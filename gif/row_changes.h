// The estimate behind a frame's transparency in the indexed animation
// writer: LZW writes rows with fewer changes of value shorter, so the
// writer counts the changes of its rectangle's rows as they are and as they
// would be with the pixels equal to the picture before made transparent
// (unless they continue a run of their own value), and takes the shorter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gifengine::gif {

class TChangeCounter {
 public:
  // The next `count` pixels of the rows, read on from the last call (the
  // first pixel counts as a change unless it is 0), against the pixels
  // shown before at the same places.
  void Add(const uint8_t* now, const uint8_t* before, size_t count);

  // Changes of value as the pixels are.
  size_t Plain() const { return plain_; }
  // The same with the transparent pixels as a value apart from every colour.
  size_t Masked() const { return masked_; }

 private:
  void Step(uint8_t value, bool same);

  size_t plain_ = 0, masked_ = 0;
  uint8_t last_ = 0;   // the pixel before
  bool hole_ = false;  // whether it was made transparent
};

}  // namespace gifengine::gif
