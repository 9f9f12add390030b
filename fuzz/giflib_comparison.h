// Our GIF reader held to giflib: where giflib reads a file to its trailer
// without error, both must find the same number of images and the same
// indices in the first. The differences that are choices of this engine
// (gif/README.md, lzw/README.md, each with its reason and test) are
// recognised as such. Used by the fuzz target gif_giflib_diff and by the
// corpus table of tests/tools.
//
// giflib is driven record by record as DGifSlurp drives it, with one change:
// an image above the pixel limits given ends the comparison before giflib
// allocates it (DGifSlurp would allocate whatever the descriptor claims).
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/document_snapshot.h"
#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/stream.h"
#include "tests/gif/giflib_oracle.h"

namespace fuzz {

struct GiflibRead {
  int images = 0;
  std::vector<uint8_t> firstPixels;
  int firstWidth = 0, firstHeight = 0;
  // Blocks whose stated size this engine does not follow: it reads them in
  // their fixed layout.
  bool oddControlSize = false;
  bool oddTextSize = false;
};

// giflib reads the bytes through the oracle's reader.
using gifengine::testing::detail::MemoryReader;
using gifengine::testing::detail::ReadFromMemory;

// Closes a file giflib opened when the reading of it ends, however it ends.
struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// Nothing when giflib reports an error, finds no image, or meets an image
// above the limit.
inline std::optional<GiflibRead> ReadWithGiflib(const uint8_t* data, size_t size,
                                                int64_t framePixels, int64_t documentPixels) {
  MemoryReader reader{data, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
  if (gif == nullptr) return std::nullopt;
  const GifCloser closer{gif};
  GiflibRead out;
  int64_t total = 0;
  std::vector<uint8_t> pixels;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  do {
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::nullopt;
    if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
      const GifImageDesc& desc = gif->Image;
      // DGifSlurp refuses images without pixels.
      if (desc.Width <= 0 || desc.Height <= 0) return std::nullopt;
      const int64_t count = int64_t{desc.Width} * desc.Height;
      total += count;
      if (count > framePixels || total > documentPixels) return std::nullopt;
      pixels.assign(static_cast<size_t>(count), 0);
      if (desc.Interlace) {
        static constexpr int kOffsets[] = {0, 4, 2, 1};
        static constexpr int kJumps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
          for (int row = kOffsets[pass]; row < desc.Height; row += kJumps[pass]) {
            if (DGifGetLine(gif, pixels.data() + static_cast<size_t>(row) * desc.Width,
                            desc.Width) == GIF_ERROR)
              return std::nullopt;
          }
        }
      } else if (DGifGetLine(gif, pixels.data(), static_cast<int>(count)) == GIF_ERROR) {
        return std::nullopt;
      }
      if (out.images == 0) {
        out.firstPixels = pixels;
        out.firstWidth = desc.Width;
        out.firstHeight = desc.Height;
      }
      ++out.images;
    } else if (record == EXTENSION_RECORD_TYPE) {
      int label = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &label, &block) == GIF_ERROR) return std::nullopt;
      // block[0] is the size byte of the first sub-block.
      if (label == GRAPHICS_EXT_FUNC_CODE && (block == nullptr || block[0] != 4))
        out.oddControlSize = true;
      if (label == PLAINTEXT_EXT_FUNC_CODE && (block == nullptr || block[0] != 12))
        out.oddTextSize = true;
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::nullopt;
      }
    }
  } while (record != TERMINATE_RECORD_TYPE);
  if (out.images == 0) return std::nullopt;  // DGifSlurp's "no image" error
  return out;
}

// The first image's LZW data as giflib hands it out undecoded: the code
// size and the sub-blocks joined. Nothing on any error.
inline std::optional<std::pair<int, std::vector<uint8_t>>> FirstImageData(const uint8_t* data,
                                                                          size_t size) {
  MemoryReader reader{data, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
  if (gif == nullptr) return std::nullopt;
  const GifCloser closer{gif};
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  while (DGifGetRecordType(gif, &record) != GIF_ERROR && record != TERMINATE_RECORD_TYPE) {
    if (record == EXTENSION_RECORD_TYPE) {
      int label = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &label, &block) == GIF_ERROR) return std::nullopt;
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;
    int codeSize = 0;
    GifByteType* block = nullptr;
    std::vector<uint8_t> bytes;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return std::nullopt;
    while (block != nullptr) {
      bytes.insert(bytes.end(), block + 1, block + 1 + block[0]);
      if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return std::nullopt;
    }
    return std::make_pair(codeSize, std::move(bytes));
  }
  return std::nullopt;
}

// Whether the codes for the first `pixels` values hold one that is not in
// the table yet (beyond the code being defined), or a first code after a
// clear that is not a single value. This engine reads those as documented
// in lzw/README.md (the code being defined; the code as it stands); giflib
// builds other strings from them, so the indices part ways there.
inline bool HasCodesOutsideTheTable(int codeSize, const std::vector<uint8_t>& bytes,
                                    int64_t pixels) {
  if (codeSize < 0 || codeSize > 11) return false;
  const int clear = 1 << codeSize;
  int width = codeSize + 1, nextFree = clear + 2, limit = 2 * clear;
  int64_t length[4096] = {};
  for (int i = 0; i < clear; ++i) length[i] = 1;
  size_t bit = 0;
  const size_t bits = bytes.size() * 8;
  auto fetch = [&]() -> int {
    if (bit + static_cast<size_t>(width) > bits) return -1;
    int code = 0;
    for (int i = 0; i < width; ++i, ++bit) code |= ((bytes[bit / 8] >> (bit % 8)) & 1) << i;
    return code;
  };
  int64_t produced = 0;
  int previous = -1;
  bool afterClear = true;  // the data starts as after a clear code
  while (produced < pixels) {
    int code = fetch();
    if (code < 0 || code == clear + 1) return false;
    if (code == clear) {
      width = codeSize + 1;
      nextFree = clear + 2;
      limit = 2 * clear;
      afterClear = true;
      continue;
    }
    if (afterClear) {
      if (code >= clear) return true;
      afterClear = false;
      previous = code;
      produced += 1;
      continue;
    }
    if (code > nextFree || (code == nextFree && nextFree >= 4096)) return true;
    const int64_t made = code == nextFree ? length[previous] + 1 : length[code];
    produced += made;
    if (nextFree < 4096) {
      length[nextFree] = length[previous] + 1;
      if (++nextFree >= limit && limit < 4096) {
        limit *= 2;
        ++width;
      }
    }
    previous = code;
  }
  return false;
}

// The engine's own errors that giflib does not raise, each a documented
// choice (gif/README.md): labels it has no class for, application blocks
// shorter than an identifier, loop sub-blocks too short for their id, and
// the pixel limit set above.
inline bool IsKnownRefusal(const std::string& error) {
  return error == "Unknown extension type" ||
         error == "Unsupported Application Extension block size" || error == "Invalid GIF data" ||
         error == "Image exceeds maximum size";
}

enum class Verdict {
  GiflibRefuses,      // giflib reports an error (or finds no image): nothing to compare
  Agree,              // same images, same first-image indices
  KnownRefusal,       // we refuse what giflib reads, for a documented reason
  KnownBlockSize,     // a control or text block states another size than its layout
  KnownCodesOutside,  // the first image uses codes outside the table
  KnownCodeSize,      // the first image's minimum code size is below 2
  Differs,            // anything else: a fault
};

struct Comparison {
  Verdict verdict = Verdict::GiflibRefuses;
  std::string detail;
};

inline const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::GiflibRefuses:
      return "giflib refuses";
    case Verdict::Agree:
      return "agree";
    case Verdict::KnownRefusal:
      return "known: we refuse";
    case Verdict::KnownBlockSize:
      return "known: block size";
    case Verdict::KnownCodeSize:
      return "known: code size below 2";
    case Verdict::KnownCodesOutside:
      return "known: codes outside the table";
    case Verdict::Differs:
      return "DIFFERS";
  }
  return "";
}

// Loads the bytes with the engine under the pixel limits in force and
// compares with giflib under the same limits.
inline Comparison CompareWithGiflib(const uint8_t* data, size_t size) {
  const std::optional<GiflibRead> theirs = ReadWithGiflib(
      data, size, gifengine::platform::PixelLimit(), gifengine::platform::DocumentPixelLimit());
  gifengine::gif::TGIFImage document;
  gifengine::platform::TSpanStream input({data, size});
  std::string error;
  try {
    document.LoadFromStream(input);
  } catch (const gifengine::platform::Exception& e) {
    error = e.what();
  }
  if (!theirs) return {Verdict::GiflibRefuses, error};
  // Graphic control and plain text blocks are read in their fixed layout
  // whatever size byte they state; giflib goes by the size byte, so the two
  // part ways at such a block.
  if (theirs->oddControlSize || theirs->oddTextSize) return {Verdict::KnownBlockSize, error};
  if (!error.empty()) {
    if (IsKnownRefusal(error)) return {Verdict::KnownRefusal, error};
    return {Verdict::Differs, "giflib reads the file, we fail with \"" + error + "\""};
  }
  const DocumentSnapshot ours = Snapshot(document);
  if (static_cast<int>(ours.frames.size()) != theirs->images)
    return {Verdict::Differs, "images: ours " + std::to_string(ours.frames.size()) + ", giflib " +
                                  std::to_string(theirs->images)};
  const FrameSnapshot& first = ours.frames.front();
  if (first.width != theirs->firstWidth || first.height != theirs->firstHeight)
    return {Verdict::Differs, "first image size"};
  if (first.pixels != theirs->firstPixels) {
    const auto image = FirstImageData(data, size);
    // Sizes 0 and 1 are outside the format (it asks for at least 2); giflib
    // widens codes one code earlier there (lzw/README.md).
    if (image && image->first < 2) return {Verdict::KnownCodeSize, {}};
    if (image && HasCodesOutsideTheTable(image->first, image->second,
                                         static_cast<int64_t>(first.pixels.size())))
      return {Verdict::KnownCodesOutside, {}};
    const auto at =
        std::mismatch(first.pixels.begin(), first.pixels.end(), theirs->firstPixels.begin());
    const auto index = at.first - first.pixels.begin();
    return {Verdict::Differs, "first image indices from " + std::to_string(index) + " of " +
                                  std::to_string(first.pixels.size()) + ": ours " +
                                  std::to_string(*at.first) + ", giflib " +
                                  std::to_string(*at.second)};
  }
  return {Verdict::Agree, {}};
}

}  // namespace fuzz
