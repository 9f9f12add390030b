#include "codec/jpeg_writer.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
//
#include <jpeglib.h>
//
#include <jerror.h>

#include <csetjmp>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "codec/jpeg_error.h"
#include "picture/bitmap.h"
#include "picture/pixel_codec.h"
#include "platform/buffers.h"
#include "platform/exceptions.h"

namespace gifengine::codec {

namespace {

constexpr size_t kChunkSize = 64 * 1024;

// Collects the compressed bytes in memory: libjpeg fills a fixed chunk, which
// is appended to the output whenever it is full and once at the end.
struct MemoryDestination {
  jpeg_destination_mgr pub;  // first, as above
  std::vector<uint8_t>* output;
  JOCTET* chunk;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->chunk;
  dest->pub.free_in_buffer = kChunkSize;
}

bool Append(MemoryDestination* dest, size_t count) {
  try {
    dest->output->insert(dest->output->end(), dest->chunk, dest->chunk + count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  if (!Append(dest, kChunkSize)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  dest->pub.next_output_byte = dest->chunk;
  dest->pub.free_in_buffer = kChunkSize;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  if (!Append(dest, kChunkSize - dest->pub.free_in_buffer)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

// What the compression needs; everything here is owned by the caller, so a
// jump out of libjpeg leaves nothing behind in the frames it skips.
struct CompressionJob {
  const picture::TBitmap* bitmap;
  const picture::TRowDecoder* decoder;  // none for 24-bit rows, fed as they are
  uint8_t* rowBuffer;                   // 3 x width bytes
  MemoryDestination* destination;
  int quality;
};

// Runs between setjmp and a possible longjmp: no local with a destructor.
void RunCompression(jpeg_compress_struct* cinfo, const CompressionJob& job) {
  jpeg_create_compress(cinfo);
  cinfo->dest = &job.destination->pub;
  cinfo->image_width = static_cast<JDIMENSION>(job.bitmap->Width());
  cinfo->image_height = static_cast<JDIMENSION>(job.bitmap->Height());
  cinfo->input_components = 3;
  // Blue first, as the rows hold it: no byte swapping.
  cinfo->in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, job.quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  const int width = job.bitmap->Width();
  while (cinfo->next_scanline < cinfo->image_height) {
    const int y = static_cast<int>(cinfo->next_scanline);
    const uint8_t* row = job.bitmap->ScanLine(y).data();
    if (job.decoder != nullptr) {
      job.decoder->DecodeToBGR24(row, width, job.rowBuffer);
      row = job.rowBuffer;
    }
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
    jpeg_write_scanlines(cinfo, rows, 1);
  }
  jpeg_finish_compress(cinfo);
}

// 0 on success, else libjpeg's message code of the error.
int CompressToMemory(const CompressionJob& job) {
  jpeg_compress_struct cinfo;
  // libjpeg's fatal errors jump back here (platform/jpeg_error.h).
  TJpegErrorManager errors;
  cinfo.err = InitJpegErrorManager(errors);
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return errors.code != 0 ? errors.code : -1;
  }
  RunCompression(&cinfo, job);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

}  // namespace

std::vector<uint8_t> CompressBitmapToJpeg(const picture::TBitmap& bitmap, int quality) {
  std::vector<uint8_t> output;
  if (bitmap.IsEmpty()) return output;
  // Rows other than 24-bit are turned into 24-bit ones, one at a time, in
  // one buffer.
  const bool direct = bitmap.PixelFormat() == picture::pf24bit;
  std::unique_ptr<picture::TRowDecoder> decoder;
  std::unique_ptr<uint8_t[]> rowBuffer;
  std::unique_ptr<JOCTET[]> chunk;
  platform::Allocating([&] {
    if (!direct) {
      decoder = std::make_unique<picture::TRowDecoder>(bitmap.Layout(), bitmap.ColorTable());
      rowBuffer =
          std::make_unique_for_overwrite<uint8_t[]>(3 * static_cast<size_t>(bitmap.Width()));
    }
    chunk = std::make_unique_for_overwrite<JOCTET[]>(kChunkSize);
  });
  MemoryDestination destination{};
  destination.pub.init_destination = InitDestination;
  destination.pub.empty_output_buffer = EmptyOutputBuffer;
  destination.pub.term_destination = TermDestination;
  destination.output = &output;
  destination.chunk = chunk.get();
  const CompressionJob job{&bitmap, decoder.get(), rowBuffer.get(), &destination, quality};
  if (const int code = CompressToMemory(job); code != 0) RaiseJpegError(code);
  return output;
}

}  // namespace gifengine::codec
