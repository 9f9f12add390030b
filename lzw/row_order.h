// The order in which a GIF image stores its rows: top to bottom, or, when it
// is interlaced, in four passes (every 8th row from row 0, every 8th from
// row 4, every 4th from row 2, every 2nd from row 1). The decoders and the
// encoders all walk rows through this one class.
#pragma once

namespace gifengine::lzw {

class TRowOrder {
 public:
  TRowOrder(int height, bool interlaced) : height_(height), interlaced_(interlaced) {}

  // The row that comes now; at or past the height once every row has come.
  int Row() const { return row_; }

  // Moves to the next row in file order. False when there is none: passes
  // that hold no row (small heights) are skipped.
  bool Advance() {
    if (!interlaced_) return ++row_ < height_;
    row_ += kStep[pass_];
    while (row_ >= height_ && pass_ < 3) {
      ++pass_;
      row_ = kFirstRow[pass_];
    }
    return row_ < height_;
  }

 private:
  static constexpr int kStep[4] = {8, 8, 4, 2};
  static constexpr int kFirstRow[4] = {0, 4, 2, 1};

  int height_;
  bool interlaced_;
  int row_ = 0;
  int pass_ = 0;
};

}  // namespace gifengine::lzw
