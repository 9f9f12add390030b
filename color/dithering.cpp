/*
 * Maps pixels to palette indices through a colour lookup and, for the diffusing kinds, hands the
 * error of each answer to pixels still to come. The base engine holds the lookup, the column and
 * the direction, which flips at NextRow so that rows run in alternate directions. Floyd-Steinberg
 * keeps one row of errors plus a few pending shares; the other diffusing engines use a rotating
 * set of error rows and the weights of the kernel table. A caller makes an engine with
 * CreateDitherEngine, feeds a row's pixels in the order Column() gives, then calls NextRow.
 */
#include "color/dithering.h"

#include <algorithm>
#include <new>

#include "color/color_lookup.h"
#include "platform/exceptions.h"

namespace gifengine::color {

namespace {

constexpr TErrorTriple kNoError{};

// Floyd-Steinberg, one channel. The value asked of the lookup: the pixel's
// own plus the shares waiting for it (the cell's from the row above, the
// carry from the pixel before), divided once with rounding.
inline int32_t TakeUpShares(int value, int32_t cell, int32_t carry) {
  // The shares are whole sixteenths, so they are added first and rounded once: 30 and 35 waiting
  // give (65 + 8) / 16 = 4, and a value of 100 is looked up as 104. The clamp makes the later cast
  // to uint8_t lossless.
  return std::clamp(value + (cell + carry + 8) / 16, 0, 255);
}

// Spreads one channel's error: the cell now holds what the row below takes
// at this position (the 3/16 of this pixel plus the 5/16 and 1/16 of the two
// before it), and 7/16 go on to the next pixel. An error of 0 leaves the
// cell and the pending shares as they were.
inline void SpreadError(int32_t error, int32_t& cell, int32_t& carry, int32_t& below,
                        int32_t& belowPrev) {
  const bool moves = error != 0;
  // The order matters: each variable is read before it is overwritten. For errors 2, 4 and 1 on
  // three pixels, starting from zero shares, the third cell receives 1 x 2 + 5 x 4 + 3 x 1 = 25.
  cell = moves ? belowPrev + 3 * error : cell;
  belowPrev = moves ? below + 5 * error : belowPrev;
  below = moves ? error : below;
  // Assigned for an error of 0 too, because the old carry has been taken up already; DitherPixel
  // even leaves the wanted colour value in this variable, and that must not reach the next pixel.
  carry = 7 * error;
}

// Kernels: weights by row (0 = current) and offset in the direction of
// travel. The weights of each add up to its denominator.
constexpr int kFloydSteinbergDenominator = 16;
// Each tap is row, offset, weight. TFloydSteinbergDitherer does not read these: its arithmetic has
// the same weights written into SpreadError, so a change here must be made there as well.
constexpr TKernelTap kFloydSteinbergTaps[] = {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}};
constexpr int kStuckiDenominator = 42;
constexpr TKernelTap kStuckiTaps[] = {{0, 1, 8},  {0, 2, 4},                                     //
                                      {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},   //
                                      {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1}};  //
constexpr int kSierraDenominator = 32;
constexpr TKernelTap kSierraTaps[] = {{0, 1, 5},  {0, 2, 3},                                    //
                                      {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2},  //
                                      {2, -1, 2}, {2, 0, 3},  {2, 1, 2}};                       //
constexpr int kJaJuNiDenominator = 48;
constexpr TKernelTap kJaJuNiTaps[] = {{0, 1, 7},  {0, 2, 5},                                     //
                                      {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},   //
                                      {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1}};  //
constexpr int kSteveArcheDenominator = 200;
// There is no tap at offset 1 of the current row, so a pixel's error skips its direct neighbour.
// The offsets reach 3 cells and the rows 3 down, hence the margin of 3 and the 4 rows in the
// table.
constexpr TKernelTap kSteveArcheTaps[] = {{0, 2, 32},                                        //
                                          {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16},  //
                                          {2, -2, 12}, {2, 0, 26},  {2, 2, 12},              //
                                          {3, -3, 5},  {3, -1, 12}, {3, 1, 12}, {3, 3, 5}};  //
constexpr int kBurkesDenominator = 32;
constexpr TKernelTap kBurkesTaps[] = {{0, 1, 8},  {0, 2, 4},                                     //
                                      {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}};  //

constexpr int TapsSum(std::span<const TKernelTap> taps) {
  int sum = 0;
  for (const TKernelTap& tap : taps) sum += tap.Weight;
  return sum;
}

// Gives every engine class a maker of one function type, so that the table can hold it as a plain
// pointer. An engine must therefore be constructible from a width and a lookup alone.
template <class Engine>
std::unique_ptr<TDitherEngine> Make(int width, TColorLookup& lookup) {
  return std::make_unique<Engine>(width, lookup);
}

// The table, in the order of TDiffusionKind.
constexpr std::array<TDitherKernel, 7> kKernels{{
    {dkNearest, "none", 1, 1, 0, {}, &Make<TDitherEngine>},
    {dkFloydSteinberg, "floyd-steinberg", kFloydSteinbergDenominator, 2, 1, kFloydSteinbergTaps,
     &Make<TFloydSteinbergDitherer>},
    {dkStucki, "stucki", kStuckiDenominator, 3, 2, kStuckiTaps, &Make<TStuckiDitherer>},
    {dkSierra, "sierra", kSierraDenominator, 3, 2, kSierraTaps, &Make<TSierraDitherer>},
    {dkJarvisJudiceNinke, "jarvis-judice-ninke", kJaJuNiDenominator, 3, 2, kJaJuNiTaps,
     &Make<TJaJuNiDitherer>},
    {dkStevensonArce, "stevenson-arce", kSteveArcheDenominator, 4, 3, kSteveArcheTaps,
     &Make<TSteveArcheDitherer>},
    {dkBurkes, "burkes", kBurkesDenominator, 2, 2, kBurkesTaps, &Make<TBurkesDitherer>},
}};

// Each row is at its kind's place; its weights add up to its denominator;
// its taps stay inside its rows and margins.
constexpr bool KernelsAreConsistent() {
  for (size_t i = 0; i < kKernels.size(); ++i) {
    const TDitherKernel& k = kKernels[i];
    // FindDitherKernel and the engine constructors use the kind as an index into the table, so a
    // row out of place would silently pair a kind with another kernel.
    if (static_cast<size_t>(k.Kind) != i || k.Taps.size() > kMaxKernelTaps) return false;
    // A smaller sum would lose part of each error and a larger one would amplify it. The row
    // without taps is exempt, as its sum is 0 against a denominator of 1.
    if (!k.Taps.empty() && TapsSum(k.Taps) != k.Denominator) return false;
    if (k.Rows < 1 || k.Rows > TErrorRows::kMaxRows) return false;
    for (const TKernelTap& tap : k.Taps) {
      // AddTaps does no bounds check of its own; it relies on this limit to stay within the margin
      // cells when a pixel lies at either end of a row.
      if (tap.Row < 0 || tap.Row >= k.Rows || tap.Offset > k.Margin || -tap.Offset > k.Margin)
        return false;
      // The current row's cells at or behind the pixel have been read already, so error put there
      // would be cleared by Rotate without being used.
      if (tap.Row == 0 && tap.Offset <= 0) return false;  // only ahead of the pixel
    }
  }
  return true;
}
static_assert(KernelsAreConsistent());

uint8_t Clamp8(int value) {
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// The cells start value-initialised, so the first row finds no error waiting. A count beyond what
// a vector can hold raises length_error rather than bad_alloc, and both end as the same
// out-of-memory error. RaiseOutOfMemory has to throw, since nothing is returned after it.
template <typename T>
std::vector<T> AllocateCells(size_t count) {
  try {
    return std::vector<T>(count);
  } catch (const std::bad_alloc&) {
    platform::RaiseOutOfMemory();
  } catch (const std::length_error&) {
    platform::RaiseOutOfMemory();
  }
}

// Multiplying the offset by the direction mirrors the kernel on rows that run right to left:
// offset -1 at cursor 10 reaches cell 9 going right and cell 11 going left. The products are
// stored undivided, so no fraction is lost until the cell is taken up.
void AddTaps(TErrorRows& rows, int cursor, int direction, std::span<const TKernelTap> taps,
             const TErrorTriple& error) {
  for (const TKernelTap& tap : taps) {
    TErrorTriple& cell = rows.Row(tap.Row)[cursor + tap.Offset * direction];
    cell[0] += tap.Weight * error[0];
    cell[1] += tap.Weight * error[1];
    cell[2] += tap.Weight * error[2];
  }
}

// One pixel of a kernel engine: take up the error waiting in the current row
// (divided by the denominator with rounding, truncated toward zero), clamp,
// look the colour up, and hand the error of the clamped value to spread.
template <typename SpreadFn>
uint8_t DiffusePixel(TDitherEngine& engine, TErrorRows& rows, int& cursor, int denominator,
                     uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                     uint8_t& outBlue, SpreadFn&& spread) {
  // More pixels than the row holds is a caller's mistake; they are looked
  // up plainly rather than written past the error rows.
  if (!rows.Inside(cursor)) {
    return engine.TDitherEngine::DitherPixel(red, green, blue, outRed, outGreen, outBlue);
  }
  const TErrorTriple& pending = rows.Row(0)[cursor];
  // With a denominator of 42, a pending 100 adds 121 / 42 = 2, while a pending -100 adds -79 / 42
  // = -1.
  const int rounding = denominator / 2;
  const uint8_t wantRed = Clamp8(red + (pending[0] + rounding) / denominator);
  const uint8_t wantGreen = Clamp8(green + (pending[1] + rounding) / denominator);
  const uint8_t wantBlue = Clamp8(blue + (pending[2] + rounding) / denominator);
  // The qualified name calls the plain lookup of the base class. An unqualified call would
  // dispatch to the override that is running now and recurse without end.
  const uint8_t index =
      engine.TDitherEngine::DitherPixel(wantRed, wantGreen, wantBlue, outRed, outGreen, outBlue);
  // Measured from the clamped value, so each channel stays within -255..255 and whatever the clamp
  // cut off is dropped instead of building up along the row.
  const TErrorTriple error{wantRed - outRed, wantGreen - outGreen, wantBlue - outBlue};
  if (error != kNoError) spread(error);
  // Moved only after spread has run, since the kernel engine's spread places its taps relative to
  // this same cursor.
  cursor += engine.Direction();
  return index;
}

}  // namespace

// --- TDitherEngine ---------------------------------------------------------

TDitherEngine::TDitherEngine(int width, TColorLookup& lookup)
    : lookup_(&lookup), width_(std::max(width, 0)) {}

// Advancing the column here is what ends a caller's loop over Column(). The overrides come through
// this method exactly once per pixel, so the column stays in step with their cursors.
uint8_t TDitherEngine::DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                   uint8_t& outGreen, uint8_t& outBlue) {
  const uint8_t index = lookup_->NearestIndex(red, green, blue, outRed, outGreen, outBlue);
  AdvanceColumn();
  return index;
}

// The direction flips first because it decides the starting column: with a width of 5, the second
// row starts at column 4 and runs down to 0. A width of 0 yields column 0 or -1, both outside the
// row.
void TDitherEngine::NextRow() {
  direction_ = -direction_;
  column_ = direction_ > 0 ? 0 : width_ - 1;
}

// --- TFloydSteinbergDitherer -----------------------------------------------

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int width, TColorLookup& lookup)
    : TDitherEngine(width, lookup),
      errorRow_(AllocateCells<TErrorTriple>(static_cast<size_t>(Width()) + 2)) {}

int TFloydSteinbergDitherer::StartCursor() const {
  return Direction() > 0 ? 0 : Width() + 1;
}

// Same sequence as the kernel engines, but with the shares for the row below gathered in below_
// and belowPrev_, so that a single row of cells serves both for reading and for writing.
uint8_t TFloydSteinbergDitherer::DitherPixel(uint8_t red, uint8_t green, uint8_t blue,
                                             uint8_t& outRed, uint8_t& outGreen, uint8_t& outBlue) {
  // A row takes Width() pixels, which keeps the cursor inside the row; more
  // are a caller's mistake and get no error rather than a stray write.
  if (cursor_ < 0 || static_cast<size_t>(cursor_) >= errorRow_.size()) {
    return TDitherEngine::DitherPixel(red, green, blue, outRed, outGreen, outBlue);
  }
  TErrorTriple& cell = errorRow_[cursor_];
  const int in[3] = {red, green, blue};
  // carry_ changes meaning here: until SpreadError stores the new carry, it holds the clamped
  // colour to look up, from which the error is then taken.
  for (int c = 0; c < 3; ++c) carry_[c] = TakeUpShares(in[c], cell[c], carry_[c]);
  const uint8_t index =
      TDitherEngine::DitherPixel(static_cast<uint8_t>(carry_[0]), static_cast<uint8_t>(carry_[1]),
                                 static_cast<uint8_t>(carry_[2]), outRed, outGreen, outBlue);
  const int out[3] = {outRed, outGreen, outBlue};
  for (int c = 0; c < 3; ++c) {
    SpreadError(carry_[c] - out[c], cell[c], carry_[c], below_[c], belowPrev_[c]);
  }
  cursor_ += Direction();
  return index;
}

// Maps the rest of the current row in one go, with the same result as calling DitherPixel for each
// pixel. Both bgr and out point at column 0 of their rows, whichever way the row runs. NextRow is
// still left to the caller.
void TFloydSteinbergDitherer::DitherRow(const uint8_t* bgr, uint8_t* out,
                                        TNearestColorLookup& lookup) {
  const int direction = Direction();
  int x = Column();
  // With a width of 5 and column 1, 4 pixels remain going right and 2 going left. A finished row
  // gives 0.
  const int count = direction > 0 ? Width() - x : x + 1;
  if (count <= 0) return;
  const auto inside = [this](int cursor) {
    return cursor >= 0 && static_cast<size_t>(cursor) < errorRow_.size();
  };
  // The cursor moves one cell per pixel, so testing the first and last positions covers those
  // between. If the lookup passed in is not the engine's own, the slow path uses the engine's and
  // ignores the argument.
  if (&lookup != &Lookup() || !inside(cursor_) || !inside(cursor_ + (count - 1) * direction)) {
    uint8_t r = 0, g = 0, b = 0;
    for (; x >= 0 && x < Width(); x = Column()) {
      const uint8_t* p = bgr + 3 * static_cast<size_t>(x);
      out[x] = DitherPixel(p[2], p[1], p[0], r, g, b);
    }
    return;
  }
  // DitherPixel's arithmetic, with the pending shares held in locals for the
  // whole row.
  TErrorTriple* cell = errorRow_.data() + cursor_;
  int32_t carry[3] = {carry_[0], carry_[1], carry_[2]};
  int32_t below[3] = {below_[0], below_[1], below_[2]};
  int32_t belowPrev[3] = {belowPrev_[0], belowPrev_[1], belowPrev_[2]};
  for (int k = 0; k < count; ++k, x += direction, cell += direction) {
    const uint8_t* p = bgr + 3 * static_cast<size_t>(x);
    const int in[3] = {p[2], p[1], p[0]};
    int want[3];
    for (int c = 0; c < 3; ++c) want[c] = TakeUpShares(in[c], (*cell)[c], carry[c]);
    const uint32_t found =
        lookup.Nearest(static_cast<uint8_t>(want[0]), static_cast<uint8_t>(want[1]),
                       static_cast<uint8_t>(want[2]));
    // Nearest packs its answer as index, red, green, blue from the top byte down: 0x05FF8000 is
    // index 5 with the colour 255, 128, 0.
    out[x] = static_cast<uint8_t>(found >> 24);
    const int got[3] = {static_cast<int>(found >> 16 & 255), static_cast<int>(found >> 8 & 255),
                        static_cast<int>(found & 255)};
    for (int c = 0; c < 3; ++c) {
      SpreadError(want[c] - got[c], (*cell)[c], carry[c], below[c], belowPrev[c]);
    }
  }
  // Without this copy back, NextRow would store a stale belowPrev_ and a later DitherPixel in the
  // same row would take up the wrong carry.
  for (int c = 0; c < 3; ++c) {
    carry_[c] = carry[c];
    below_[c] = below[c];
    belowPrev_[c] = belowPrev[c];
  }
  cursor_ += count * direction;
  AdvanceColumns(count);
}

void TFloydSteinbergDitherer::NextRow() {
  if (cursor_ >= 0 && static_cast<size_t>(cursor_) < errorRow_.size()) {
    // SpreadError stores each sum one pixel late, so the last one is still waiting when the row
    // ends and must be stored before the cursor is reset. What remains in below_ and carry_
    // belongs past the edge and is dropped.
    errorRow_[cursor_] = belowPrev_;
  }
  carry_ = kNoError;
  below_ = kNoError;
  belowPrev_ = kNoError;
  TDitherEngine::NextRow();
  // Has to follow the base call, because StartCursor depends on the direction of the new row.
  cursor_ = StartCursor();
}

// --- TErrorRows --------------------------------------------------------------

TErrorRows::TErrorRows(int width, int rowCount, int margin)
    : width_(std::max(width, 0)),
      rowCount_(std::clamp(rowCount, 1, kMaxRows)),
      margin_(margin),
      cellsPerRow_(static_cast<size_t>(width_) + 2 * static_cast<size_t>(margin)) {
  storage_ = AllocateCells<TErrorTriple>(cellsPerRow_ * rowCount_);
  // These pointers lead into storage_, so it must not be resized while they are in use.
  for (int row = 0; row < rowCount_; ++row) rows_[row] = storage_.data() + row * cellsPerRow_;
}

// Only the row pointers move, not the cells. Three rows A, B, C become B, C, A, with A cleared so
// that it can serve as the furthest row ahead without old error in it.
void TErrorRows::Rotate() {
  TErrorTriple* const done = rows_[0];
  std::fill(done, done + cellsPerRow_, kNoError);
  for (int row = 0; row + 1 < rowCount_; ++row) rows_[row] = rows_[row + 1];
  rows_[rowCount_ - 1] = done;
}

// --- TKernelDitherer and descendants --------------------------------------

TKernelDitherer::TKernelDitherer(int width, TColorLookup& lookup, const TDitherKernel& kernel)
    : TDitherEngine(width, lookup),
      taps_(kernel.Taps),
      denominator_(kernel.Denominator),
      rows_(width, kernel.Rows, kernel.Margin),
      cursor_(rows_.StartCell(1)) {}

uint8_t TKernelDitherer::DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                     uint8_t& outGreen, uint8_t& outBlue) {
  return DiffusePixel(
      *this, rows_, cursor_, denominator_, red, green, blue, outRed, outGreen, outBlue,
      [this](const TErrorTriple& error) { AddTaps(rows_, cursor_, Direction(), taps_, error); });
}

// The error rows are stored by position, not by direction of travel, so they rotate unchanged;
// only the starting cell depends on the flipped direction and is therefore taken last.
void TKernelDitherer::NextRow() {
  rows_.Rotate();
  TDitherEngine::NextRow();
  cursor_ = rows_.StartCell(Direction());
}

TStuckiDitherer::TStuckiDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, kKernels[dkStucki]) {}

TSierraDitherer::TSierraDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, kKernels[dkSierra]) {}

TJaJuNiDitherer::TJaJuNiDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, kKernels[dkJarvisJudiceNinke]) {}

TSteveArcheDitherer::TSteveArcheDitherer(int width, TColorLookup& lookup)
    : TKernelDitherer(width, lookup, kKernels[dkStevensonArce]) {}

TBurkesDitherer::TBurkesDitherer(int width, TColorLookup& lookup)
    : TKernelDitherer(width, lookup, kKernels[dkBurkes]) {}

// --- Factory -------------------------------------------------------------------

std::span<const TDitherKernel> DitherKernels() {
  return kKernels;
}

const TDitherKernel* FindDitherKernel(TDiffusionKind kind) {
  // The cast turns a negative kind into a huge number, so one comparison rejects values on both
  // sides of the enumeration.
  return static_cast<size_t>(kind) < kKernels.size() ? &kKernels[kind] : nullptr;
}

// Returns null for an unknown kind, which the reduction answers with an empty bitmap. The engine
// keeps a pointer to the lookup and does not own it, so the lookup must live as long as pixels are
// mapped.
std::unique_ptr<TDitherEngine> CreateDitherEngine(TDiffusionKind kind, int width,
                                                  TColorLookup& lookup) {
  const TDitherKernel* kernel = FindDitherKernel(kind);
  if (kernel == nullptr) return nullptr;
  try {
    return kernel->MakeEngine(width, lookup);
  } catch (const std::bad_alloc&) {
    platform::RaiseOutOfMemory();
  }
}

}  // namespace gifengine::color
