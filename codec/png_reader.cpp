#include "codec/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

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
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Position = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  size_t SourceRowBytes = 0;  // of the rows as stored, before the transforms
  size_t RowBytes = 0;        // after them: 4 per pixel
  png_bytep* Rows = nullptr;
};

void ReadData(png_structp png, png_bytep out, size_t count) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (count > job->Size - job->Position) png_error(png, "cut short");
  std::memcpy(out, job->Data + job->Position, count);
  job->Position += count;
}

void OnError(png_structp png, png_const_charp) {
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
  job->SourceRowBytes = png_get_rowbytes(png, info);
  // Every kind of PNG becomes 8-bit blue, green, red, alpha.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (transparency) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_strip_16(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency)
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  job->RowBytes = png_get_rowbytes(png, info);
  return true;
}

// Whether every chunk lies inside the data. libpng allocates what a text
// chunk's length claims before it finds the data short, so a damaged length
// must not reach it.
bool ChunksFit(std::span<const uint8_t> data) {
  size_t pos = sizeof kSignature;
  while (data.size() - pos >= 12) {
    const uint8_t* p = data.data() + pos;
    const uint64_t length = platform::GetBE32(p);
    if (length > data.size() - pos - 12) return false;
    if (std::memcmp(p + 4, "IEND", 4) == 0) break;
    pos += 12 + static_cast<size_t>(length);
  }
  return true;
}

bool ReadImage(png_structp png, PngJob* job) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, job->Rows);
  return true;
}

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

bool IsPngSignature(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof kSignature &&
         std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

bool DecodePng(std::span<const uint8_t> data, TPngImage& image) {
  return ReadPng(data, image) == TPngStatus::Ok;
}

TPngStatus ReadPng(std::span<const uint8_t> data, TPngImage& image) {
  if (!IsPngSignature(data) || !ChunksFit(data)) return TPngStatus::Invalid;
  PngReader reader;
  if (reader.png == nullptr || reader.info == nullptr) platform::RaiseOutOfMemory();
  PngJob job;
  job.Data = data.data();
  job.Size = data.size();
  if (!ReadInfo(reader.png, reader.info, &job)) return TPngStatus::Invalid;

  const uint64_t width = job.Width, height = job.Height;
  if (width == 0 || height == 0) return TPngStatus::Invalid;
  if (width * height > static_cast<uint64_t>(platform::PixelLimit())) return TPngStatus::TooLarge;
  if (height * (job.SourceRowBytes + 1) > kMaxInflateRatio * data.size() + kInflateSlack)
    return TPngStatus::Invalid;
  if (job.RowBytes != 4 * width) return TPngStatus::Invalid;

  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  platform::Allocating([&] {
    pixels.resize(static_cast<size_t>(4 * width * height));
    rows.resize(static_cast<size_t>(height));
  });
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * job.RowBytes;
  job.Rows = rows.data();
  if (!ReadImage(reader.png, &job)) return TPngStatus::Invalid;

  image.Width = static_cast<int>(width);
  image.Height = static_cast<int>(height);
  image.Pixels = std::move(pixels);
  return TPngStatus::Ok;
}

}  // namespace gifengine::codec
