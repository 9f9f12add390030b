// Error-diffusion dithering: engines that turn the 24-bit pixels of one
// image, fed one at a time in serpentine order (even rows left to right, odd
// rows right to left), into palette indices of a colour lookup.
//
// TDitherEngine only asks the lookup. Its descendants also carry the
// difference between the wanted colour and the colour of the chosen index
// (the error) to pixels not visited yet, each with its own kernel. Errors are
// kept as integers multiplied by the kernel's weights and divided, with
// rounding, once when a pixel takes them up. Kernel offsets count in the
// direction of travel, so a right-to-left row mirrors the kernel.
//
// Calling order: construct; for every row, DitherPixel for each column from
// Column() while 0 <= Column() < Width(), then NextRow; destroy. The error
// rows are allocated once at construction and recycled from row to row.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "color/settings.h"

namespace gifengine::color {

class TColorLookup;
class TNearestColorLookup;

// Red, green and blue error values, or the values of one error cell.
using TErrorTriple = std::array<int32_t, 3>;

class TDitherEngine {
 public:
  // The lookup is not owned and must outlive the engine. A negative width
  // counts as 0.
  TDitherEngine(int width, TColorLookup& lookup);
  virtual ~TDitherEngine() = default;
  TDitherEngine(const TDitherEngine&) = delete;
  TDitherEngine& operator=(const TDitherEngine&) = delete;

  // Dithers the pixel at Column(): returns its palette index, writes the
  // colour of that index to the out values and moves Column() by
  // Direction().
  virtual uint8_t DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                              uint8_t& outGreen, uint8_t& outBlue);
  // Ends a row: reverses the direction and puts Column() at the start of
  // the next row (0, or Width() - 1 for a right-to-left row).
  virtual void NextRow();
  // Skips the pixel at Column() (moves the column only; no error moves).
  void AdvanceColumn() { column_ += direction_; }
  // Skips `count` pixels the same way.
  void AdvanceColumns(int count) { column_ += count * direction_; }

  int Column() const { return column_; }
  int Direction() const { return direction_; }
  int Width() const { return width_; }
  TColorLookup& Lookup() const { return *lookup_; }

 private:
  int direction_ = 1;
  int column_ = 0;
  TColorLookup* lookup_;
  int width_;
};

// Floyd-Steinberg: 7/16 of a pixel's error goes to the next pixel of the row
// through a carried value, the 3, 5 and 1 sixteenths below through one error
// row per channel of Width() + 2 cells. The cell at the cursor is both read
// for the pixel and rewritten with the shares for the row below; an error of
// 0 leaves the cell and the pending shares as they were.
class TFloydSteinbergDitherer : public TDitherEngine {
 public:
  TFloydSteinbergDitherer(int width, TColorLookup& lookup);

  uint8_t DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                      uint8_t& outBlue) override;
  void NextRow() override;
  // Dithers the rest of the row, from Column() on: the pixels of the 24-bit
  // row `bgr` (blue, green, red) give their indices to `out`, both indexed
  // by column. The same as DitherPixel for each pixel, without two virtual
  // calls per pixel; `lookup` must be the engine's own lookup.
  void DitherRow(const uint8_t* bgr, uint8_t* out, TNearestColorLookup& lookup);

 private:
  int StartCursor() const;

  std::vector<TErrorTriple> errorRow_;  // Width() + 2 cells, never cleared
  int cursor_ = 0;
  TErrorTriple carry_{};
  TErrorTriple below_{};
  TErrorTriple belowPrev_{};
};

// One weight of a kernel: Row 0 is the current row, Offset counts in the
// direction of travel (+1 is the next pixel to be visited).
struct TKernelTap {
  int Row;
  int Offset;
  int Weight;
};

// The error rows of the kernel engines: RowCount rows of Width + 2 x Margin
// cells (red, green, blue per cell), the current row first. Column x lives
// in cell x + Margin, so a kernel may write up to Margin cells past either
// edge of the image without a test; those cells are never taken up.
class TErrorRows {
 public:
  static constexpr int kMaxRows = 4;

  TErrorRows(int width, int rowCount, int margin);

  TErrorTriple* Row(int row) { return rows_[row]; }
  int Margin() const { return margin_; }
  // The cell of the first pixel of a row in the given direction.
  int StartCell(int direction) const { return direction > 0 ? margin_ : width_ - 1 + margin_; }
  // Whether a pixel at this cell lies inside the image.
  bool Inside(int cell) const { return cell >= margin_ && cell < width_ + margin_; }
  // Clears the current row and rotates: row 1 becomes the current row and
  // the cleared row the last one.
  void Rotate();

 private:
  std::vector<TErrorTriple> storage_;
  std::array<TErrorTriple*, kMaxRows> rows_{};
  int width_;
  int rowCount_;
  int margin_;
  size_t cellsPerRow_;
};

inline constexpr size_t kMaxKernelTaps = 12;

// One dither mode: its name on the command line, its kernel as data (the
// weights add up to Denominator; Rows error rows, the current one included;
// Margin cells past either edge for the taps' reach) and its engine. The
// engines, the command line and the reduction all read this one table.
// dkNearest has no taps; Floyd-Steinberg's taps describe its kernel for the
// fitted-palette diffusion, while its own engine keeps its carried shares.
struct TDitherKernel {
  TDiffusionKind Kind;
  std::string_view Name;
  int Denominator;
  int Rows;
  int Margin;
  std::span<const TKernelTap> Taps;
  std::unique_ptr<TDitherEngine> (*MakeEngine)(int width, TColorLookup& lookup);
};

// Every dither mode, in the order of TDiffusionKind (dkNearest first, the
// default).
std::span<const TDitherKernel> DitherKernels();
// The row of a kind; null for a kind outside the enumeration.
const TDitherKernel* FindDitherKernel(TDiffusionKind kind);

// An engine of any kernel of the table but Floyd-Steinberg's: for each
// pixel, the error waiting in the current row is taken up (divided by the
// denominator with rounding, truncated toward zero), the value clamped and
// looked up, and the error of the clamped value added, times each tap's
// weight, to the cells the taps reach.
class TKernelDitherer : public TDitherEngine {
 public:
  TKernelDitherer(int width, TColorLookup& lookup, const TDitherKernel& kernel);

  uint8_t DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                      uint8_t& outBlue) override;
  void NextRow() override;

 private:
  std::span<const TKernelTap> taps_;
  int denominator_;
  TErrorRows rows_;
  int cursor_;
};

// Kernels of five columns and three rows.
class T5by3Ditherer : public TKernelDitherer {
 public:
  using TKernelDitherer::TKernelDitherer;
};

class TStuckiDitherer : public T5by3Ditherer {
 public:
  TStuckiDitherer(int width, TColorLookup& lookup);
};

class TSierraDitherer : public T5by3Ditherer {
 public:
  TSierraDitherer(int width, TColorLookup& lookup);
};

// Jarvis, Judice and Ninke.
class TJaJuNiDitherer : public T5by3Ditherer {
 public:
  TJaJuNiDitherer(int width, TColorLookup& lookup);
};

// Stevenson and Arce: seven columns, four rows, denominator 200.
class TSteveArcheDitherer : public TKernelDitherer {
 public:
  TSteveArcheDitherer(int width, TColorLookup& lookup);
};

// Burkes: five columns, two rows, denominator 32.
class TBurkesDitherer : public TKernelDitherer {
 public:
  TBurkesDitherer(int width, TColorLookup& lookup);
};

// The engine of a dither mode (its row's MakeEngine), for an image of the
// given width; none for a kind outside the enumeration. Failing to allocate the error rows raises
// EOutOfMemory.
std::unique_ptr<TDitherEngine> CreateDitherEngine(TDiffusionKind kind, int width,
                                                  TColorLookup& lookup);

}  // namespace gifengine::color
