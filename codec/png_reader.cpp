/*
 * Decodes PNG data through libpng into rows of 8-bit blue, green, red, alpha. TPngRows::Open
 * checks the signature, the chunk lengths and the claimed size before it allocates pixel memory,
 * and NextRow then hands out the rows from the top. Plain images are decoded row by row into one
 * reused buffer, interlaced ones all at once on the first call. libpng's errors come back by
 * longjmp into small wrapper functions that turn them into false. ReadPng and DecodePng collect
 * all rows into one image on top of this.
 */
#include "codec/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "picture/bit_packing.h"
#include "platform/buffers.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/limits.h"

namespace gifengine::codec {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Deflate expands at most about 1032 times; a picture whose rows need more
// than that from the bytes at hand is refused before anything is allocated.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 1 << 16;
constexpr size_t kMaxChunkBytes = 8000000;

// libpng leaves through png_longjmp from the error handler; the functions
// that call setjmp and everything between keep no locals with destructors.
struct PngJob {
  // Borrowed from the caller of Open: the bytes must stay in place for as long as rows are read.
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Position = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  size_t SourceRowBytes = 0;  // of the rows as stored, before the transforms
  size_t RowBytes = 0;        // after them: 4 per pixel
};

void ReadData(png_structp png, png_bytep out, size_t count) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  // Position never exceeds Size, so the subtraction cannot wrap, while adding count to Position
  // could. png_error does not return.
  if (count > job->Size - job->Position) png_error(png, "cut short");
  std::memcpy(out, job->Data + job->Position, count);
  job->Position += count;
}

void OnError(png_structp png, png_const_charp) {
  // libpng does not allow its error handler to return. The jump lands in the latest setjmp, so
  // each wrapper that reads sets its own; an earlier one would belong to a function that has
  // already returned.
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

bool ReadInfo(png_structp png, png_infop info, PngJob* job) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // Bounds what compressed text and profile chunks may inflate to.
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_read_fn(png, job, ReadData);
  png_read_info(png, info);
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(png, info, &job->Width, &job->Height, &bitDepth, &colorType, nullptr, nullptr,
               nullptr);
  // Taken before the transforms are set, because Open compares the size of the rows as stored with
  // the length of the file.
  job->SourceRowBytes = png_get_rowbytes(png, info);
  // Every kind of PNG becomes 8-bit blue, green, red, alpha.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // A tRNS chunk supplies the alpha channel. Images with neither that nor alpha of their own get a
  // constant 0xFF below, so each pixel ends up with four bytes.
  if (transparency) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_strip_16(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency)
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // Applies the transforms requested above to the info; only after this does the row size describe
  // the output.
  png_read_update_info(png, info);
  job->RowBytes = png_get_rowbytes(png, info);
  return true;
}

// Whether every chunk lies inside the data. libpng allocates what a text
// chunk's length claims before it finds the data short, so a damaged length
// must not reach it.
bool ChunksFit(std::span<const uint8_t> data) {
  // Starting past the signature requires at least 8 bytes, which is why Open checks the signature
  // first.
  size_t pos = sizeof kSignature;
  // Each chunk has 12 bytes around its data: length, type and checksum. A first chunk with 13 data
  // bytes moves pos from 8 to 33. Fewer than 12 bytes left over, or anything after IEND, is not
  // judged here.
  while (data.size() - pos >= 12) {
    const uint8_t* p = data.data() + pos;
    const uint64_t length = platform::GetBE32(p);
    if (length > data.size() - pos - 12) return false;
    if (std::memcmp(p + 4, "IEND", 4) == 0) break;
    pos += 12 + static_cast<size_t>(length);
  }
  return true;
}

bool ReadImage(png_structp png, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  return true;
}

bool ReadRow(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_row(png, row, nullptr);
  return true;
}

// Owns the two libpng structures. The constructor does not report failure; Open looks for null
// pointers instead.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReader() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
};

}  // namespace

struct TPngRows::TState {
  PngReader Reader;
  // libpng holds a pointer to this job for reading. The state is allocated on the heap, so handing
  // its unique_ptr to state_ does not move the job.
  PngJob Job;
  bool Interlaced = false;
  bool Failed = false;
  uint32_t NextRow = 0;
  std::vector<uint8_t> Row;
  platform::PixelBlock Image;  // every row of an interlaced image
};

TPngRows::TPngRows() = default;
TPngRows::~TPngRows() = default;

int TPngRows::Width() const {
  return state_ ? static_cast<int>(state_->Job.Width) : 0;
}

int TPngRows::Height() const {
  return state_ ? static_cast<int>(state_->Job.Height) : 0;
}

TPngStatus TPngRows::Open(std::span<const uint8_t> data) {
  // The old state goes first and the new one is stored only on success, so after a failed Open the
  // size is 0 and NextRow returns nothing.
  state_.reset();
  if (!IsPngSignature(data) || !ChunksFit(data)) return TPngStatus::Invalid;
  auto state = std::make_unique<TState>();
  png_structp png = state->Reader.png;
  if (png == nullptr || state->Reader.info == nullptr) platform::RaiseOutOfMemory();
  PngJob& job = state->Job;
  job.Data = data.data();
  job.Size = data.size();
  if (!ReadInfo(png, state->Reader.info, &job)) return TPngStatus::Invalid;

  const uint64_t width = job.Width, height = job.Height;
  if (width == 0 || height == 0) return TPngStatus::Invalid;
  // Both sides are widened to 64 bits, so the product cannot overflow before it is compared.
  if (width * height > static_cast<uint64_t>(platform::PixelLimit())) return TPngStatus::TooLarge;
  // The extra byte per row is PNG's filter byte. A file of 100 bytes may claim at most 1032 * 100
  // + 65536 = 168736 bytes of rows.
  if (height * (job.SourceRowBytes + 1) > kMaxInflateRatio * data.size() + kInflateSlack)
    return TPngStatus::Invalid;
  if (job.RowBytes != 4 * width) return TPngStatus::Invalid;
  state->Interlaced = png_get_interlace_type(png, state->Reader.info) != PNG_INTERLACE_NONE;
  if (!state->Interlaced) platform::Allocating([&] { state->Row.resize(job.RowBytes); });
  state_ = std::move(state);
  return TPngStatus::Ok;
}

// An empty span means the end, an error or no open image. A row of a plain image is valid only
// until the next call, which overwrites the same buffer.
std::span<const uint8_t> TPngRows::NextRow() {
  if (!state_ || state_->Failed || state_->NextRow >= state_->Job.Height) return {};
  TState& state = *state_;
  const size_t rowBytes = state.Job.RowBytes;
  const uint32_t y = state.NextRow++;
  if (!state.Interlaced) {
    if (!ReadRow(state.Reader.png, state.Row.data())) {
      state.Failed = true;
      return {};
    }
    return state.Row;
  }
  // Each pass of an interlaced image adds pixels to rows all over the
  // picture: they are all decoded before the first is handed out.
  if (y == 0) {
    state.Image = platform::AllocateZeroedPixels(rowBytes * state.Job.Height);
    // The row pointers live here and not in ReadImage, because a longjmp out of libpng would skip
    // the vector's destructor there.
    std::vector<png_bytep> rows;
    platform::Allocating([&] { rows.resize(state.Job.Height); });
    for (size_t r = 0; r < rows.size(); ++r) rows[r] = state.Image.get() + r * rowBytes;
    if (!ReadImage(state.Reader.png, rows.data())) {
      state.Failed = true;
      return {};
    }
  }
  // The block is gone once TakeRows has been called, so later calls end here.
  if (!state.Image) return {};
  return {state.Image.get() + y * rowBytes, rowBytes};
}

bool TPngRows::Interlaced() const {
  return state_ && state_->Interlaced;
}

platform::PixelBlock TPngRows::TakeRows() {
  if (!state_ || !state_->Interlaced) return {};
  return std::move(state_->Image);
}

bool IsPngSignature(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof kSignature &&
         std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

bool DecodePng(std::span<const uint8_t> data, TPngImage& image) {
  return ReadPng(data, image) == TPngStatus::Ok;
}

TPngStatus ReadPng(std::span<const uint8_t> data, TPngImage& image) {
  TPngRows rows;
  const TPngStatus status = rows.Open(data);
  if (status != TPngStatus::Ok) return status;
  const size_t rowBytes = 4 * static_cast<size_t>(rows.Width());
  std::vector<uint8_t> pixels;
  platform::Allocating([&] { pixels.resize(rowBytes * static_cast<size_t>(rows.Height())); });
  for (int y = 0; y < rows.Height(); ++y) {
    const std::span<const uint8_t> row = rows.NextRow();
    if (row.empty()) return TPngStatus::Invalid;
    std::memcpy(pixels.data() + static_cast<size_t>(y) * rowBytes, row.data(), rowBytes);
  }
  // The result is filled in only after the last row, so a failure leaves the caller's image as it
  // was.
  image.Width = rows.Width();
  image.Height = rows.Height();
  image.Pixels = std::move(pixels);
  return TPngStatus::Ok;
}

// Alpha is the fourth byte of each pixel, so pixel 2 is judged by byte 11. Bits are only ever set,
// so the caller must pass a zeroed row.
bool MarkClearPixels(std::span<const uint8_t> rgbaRow, int width, uint8_t* bits) {
  bool any = false;
  for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
    if (rgbaRow[4 * x + 3] == 0) {
      picture::OrPacked(bits, x, 1, 1);
      any = true;
    }
  }
  return any;
}

}  // namespace gifengine::codec
