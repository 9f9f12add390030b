// The fast decoder expands whole strings at once; the plain decoder pulls
// one value at a time through its output stack. Every observable result
// must be the same: pixels, warnings, errors and the stream position, on
// real files and on damaged and random data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lzw_test_util.h"
#include "support/corpus_files.h"

namespace lzwtest {
namespace {

std::string Describe(const DecodeResult& r) {
  std::ostringstream out;
  out << "position " << r.position << ", error '" << r.error << "', warnings [";
  for (const auto& w : r.warnings) out << w << "; ";
  out << "], " << r.pixels.size() << " pixels";
  return out.str();
}

// Decodes with both forms and reports the first difference.
::testing::AssertionResult SameResults(const Bytes& data, int width, int height, bool interlaced,
                                       uint8_t fill = 0) {
  DecodeResult fast = RunDecoder(Decoder::Fast, data, width, height, interlaced, fill);
  DecodeResult plain = RunDecoder(Decoder::Reference, data, width, height, interlaced, fill);
  // A buffer of stray bytes ends up as the filled one does.
  DecodeResult unfilled = RunDecoder(Decoder::Unfilled, data, width, height, interlaced, fill);
  if (fast == plain && unfilled == fast) return ::testing::AssertionSuccess();
  if (fast == plain) plain = unfilled;
  auto failure = ::testing::AssertionFailure();
  failure << width << "x" << height << (interlaced ? " interlaced" : "")
          << "\n  fast:  " << Describe(fast) << "\n  other: " << Describe(plain);
  for (size_t i = 0; i < fast.pixels.size(); ++i) {
    if (fast.pixels[i] != plain.pixels[i]) {
      failure << "\n  first different pixel " << i << ": " << int{fast.pixels[i]} << " vs "
              << int{plain.pixels[i]};
      break;
    }
  }
  return failure;
}

struct FrameData {
  size_t offset;  // of the minimum code size byte
  int width;
  int height;
  bool interlaced;
};

// A tiny block walker: header, colour tables, extensions and image
// descriptors, stepping over image data by its sub-blocks.
std::vector<FrameData> WalkGif(const Bytes& file) {
  std::vector<FrameData> frames;
  if (file.size() < 13 || file[0] != 'G' || file[1] != 'I' || file[2] != 'F') return frames;
  auto word = [&file](size_t at) { return file[at] | (file[at + 1] << 8); };
  size_t pos = 13;
  if (file[10] & 0x80) pos += 3u * (2u << (file[10] & 7));
  auto skipSubBlocks = [&] {
    while (pos < file.size()) {
      size_t n = file[pos++];
      if (n == 0) break;
      pos += n;
    }
  };
  while (pos < file.size()) {
    uint8_t kind = file[pos++];
    if (kind == 0x21) {
      ++pos;
      skipSubBlocks();
    } else if (kind == 0x2C) {
      if (pos + 9 > file.size()) break;
      FrameData frame{0, word(pos + 4), word(pos + 6), (file[pos + 8] & 0x40) != 0};
      uint8_t packed = file[pos + 8];
      pos += 9;
      if (packed & 0x80) pos += 3u * (2u << (packed & 7));
      if (pos >= file.size()) break;
      frame.offset = pos;
      frames.push_back(frame);
      ++pos;
      skipSubBlocks();
    } else {
      break;
    }
  }
  return frames;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(DecoderEquivalence, CorpusFiles) {
  const std::filesystem::path root = std::filesystem::path(GIFCONV_CORPUS) / "gif";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  int compared = 0;
  for (const std::filesystem::path& path : gifconv::testing::ListFiles(root, {".gif"})) {
    Bytes file = ReadFile(path);
    int perFile = 0;
    for (const FrameData& frame : WalkGif(file)) {
      // Oversized claims carry little data; decoding them buys nothing here.
      if (static_cast<int64_t>(frame.width) * frame.height > (int64_t{1} << 24)) continue;
      if (++perFile > 40) break;  // long animations: the first frames suffice
      Bytes data(file.begin() + static_cast<ptrdiff_t>(frame.offset), file.end());
      ASSERT_TRUE(SameResults(data, frame.width, frame.height, frame.interlaced, 0xEE)) << path;
      ++compared;
    }
  }
  EXPECT_GT(compared, 500);
}

// Encoded frames of several kinds, and real frames when the corpus is
// there, as seeds for damage.
std::vector<std::pair<FrameData, Bytes>> DamageSeeds() {
  std::vector<std::pair<FrameData, Bytes>> seeds;
  auto add = [&seeds](Bytes pixels, int width, int height, int bits, bool interlaced, int encoder) {
    seeds.push_back(
        {{0, width, height, interlaced}, Encode(pixels, width, height, bits, interlaced, encoder)});
  };
  add(PhotoLikeFrame(40, 30, 8, 1), 40, 30, 8, false, 0);
  add(RunsFrame(64, 20, 3, 2), 64, 20, 3, false, 1);
  add(PhotoLikeFrame(33, 17, 5, 3), 33, 17, 5, true, 0);
  add(Bytes(500, 7), 25, 20, 4, false, 0);
  add(RunsFrame(50, 9, 1, 4), 50, 9, 1, true, 1);
  const std::filesystem::path wuffs = std::filesystem::path(GIFCONV_CORPUS) / "gif" / "wuffs";
  if (std::filesystem::is_directory(wuffs)) {
    int taken = 0;
    for (const auto& entry : std::filesystem::directory_iterator(wuffs)) {
      if (entry.path().extension() != ".gif" || std::filesystem::file_size(entry.path()) > 6000)
        continue;
      Bytes file = ReadFile(entry.path());
      auto frames = WalkGif(file);
      if (frames.empty() || int64_t{frames[0].width} * frames[0].height > 100000) continue;
      seeds.push_back(
          {frames[0], Bytes(file.begin() + static_cast<ptrdiff_t>(frames[0].offset), file.end())});
      if (++taken == 4) break;
    }
  }
  return seeds;
}

TEST(DecoderEquivalence, TruncatedAtEveryOffset) {
  for (const auto& [frame, data] : DamageSeeds()) {
    for (size_t cut = 0; cut <= data.size(); ++cut) {
      Bytes truncated(data.begin(), data.begin() + static_cast<ptrdiff_t>(cut));
      ASSERT_TRUE(SameResults(truncated, frame.width, frame.height, frame.interlaced, 3))
          << "cut " << cut;
      // The same cut, followed by a terminator and the next block.
      truncated.push_back(0);
      truncated.push_back(0x3B);
      ASSERT_TRUE(SameResults(truncated, frame.width, frame.height, frame.interlaced, 3))
          << "cut+0 " << cut;
    }
  }
}

TEST(DecoderEquivalence, RandomByteChanges) {
  Rng rng(77);
  for (const auto& [frame, data] : DamageSeeds()) {
    for (int trial = 0; trial < 400; ++trial) {
      Bytes damaged = data;
      int changes = 1 + static_cast<int>(rng.Below(4));
      for (int i = 0; i < changes; ++i) {
        damaged[rng.Below(static_cast<uint32_t>(damaged.size()))] =
            static_cast<uint8_t>(rng.Next());
      }
      ASSERT_TRUE(SameResults(damaged, frame.width, frame.height, frame.interlaced))
          << "trial " << trial;
    }
  }
}

// Code streams that follow the decoder's widths but pick their codes with
// little regard for the table: codes past the next free code, end codes
// right after clears, clears everywhere, sub-blocks of any size.
Bytes RandomCodeStream(Rng& rng, int* pixelsHint) {
  const int size =
      rng.Below(4) == 0 ? static_cast<int>(rng.Below(12)) : 2 + static_cast<int>(rng.Below(7));
  const int clear = 1 << size;
  std::vector<int> values;
  int nextFree = clear + 2;
  int width = size + 1;
  int widthLimit = 2 * clear;
  bool firstAfterClear = true;
  const int count = 1 + static_cast<int>(rng.Below(3000));
  int produced = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t pick = rng.Below(100);
    int value;
    int top = (1 << width) - 1;
    if (pick < 70) {
      value = static_cast<int>(rng.Below(static_cast<uint32_t>(std::min(nextFree, top + 1))));
      if (value == clear || value == clear + 1) value = 0;
    } else if (pick < 82) {
      value = std::min(nextFree, top);
    } else if (pick < 94) {
      value = static_cast<int>(rng.Below(static_cast<uint32_t>(top + 1)));
    } else if (pick < 98) {
      value = clear;
    } else {
      value = clear + 1;
    }
    values.push_back(value);
    if (value == clear) {
      width = size + 1;
      nextFree = clear + 2;
      widthLimit = 2 * clear;
      firstAfterClear = true;
      continue;
    }
    ++produced;
    if (firstAfterClear) {
      firstAfterClear = false;
    } else if (value != clear + 1 && nextFree < 4096) {
      ++nextFree;
      if (nextFree >= widthLimit && widthLimit < 4096) {
        widthLimit *= 2;
        ++width;
      }
    }
  }
  *pixelsHint = produced * 2;
  Bytes out{static_cast<uint8_t>(size)};
  Bytes blocks =
      SubBlocks(PackCodes(WithDecoderWidths(size, values)), 1 + rng.Below(255), rng.Below(8) != 0);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

TEST(DecoderEquivalence, RandomCodeStreams) {
  Rng rng(2024);
  for (int trial = 0; trial < 3000; ++trial) {
    int hint = 0;
    Bytes data = RandomCodeStream(rng, &hint);
    int width = 1 + static_cast<int>(rng.Below(static_cast<uint32_t>(std::max(hint / 4, 1)) + 40));
    int height = 1 + static_cast<int>(rng.Below(12));
    bool interlaced = rng.Below(3) == 0;
    ASSERT_TRUE(SameResults(data, width, height, interlaced, 5)) << "trial " << trial;
  }
}

// A long stream that fills the table and never clears it, so late codes
// reach strings written far back (beyond what the fast decoder keeps of an
// interlaced frame in file order), with long strings and codes defined by
// their own use mixed in.
TEST(DecoderEquivalence, LongStreamsWithoutClearsReachFarBack) {
  Rng rng(4711);
  constexpr int kSize = 8;
  constexpr int kClear = 1 << kSize;
  std::vector<int> values;
  std::vector<int64_t> lengths(4096, 1);
  int nextFree = kClear + 2;
  int64_t produced = 0;
  int previous = -1;
  for (int i = 0; i < 200000; ++i) {
    uint32_t pick = rng.Below(100);
    int value;
    if (nextFree < 4096 && pick < 85 && previous >= 0) {
      value = nextFree - 1;  // the newest entry: strings grow long
    } else if (nextFree < 4096 && pick < 90 && previous >= 0) {
      value = nextFree;  // the entry being defined
    } else if (nextFree >= 4096 && pick < 70) {
      value = kClear + 2 + static_cast<int>(rng.Below(4096 - kClear - 2));
    } else {
      value = static_cast<int>(rng.Below(kClear));
    }
    if (value == kClear || value == kClear + 1) value = 0;
    int64_t length = value == nextFree ? lengths[previous] + 1 : lengths[value];
    if (previous >= 0 && nextFree < 4096) lengths[nextFree++] = lengths[previous] + 1;
    produced += length;
    previous = value;
    values.push_back(value);
  }
  values.push_back(kClear + 1);
  Bytes data{kSize};
  Bytes blocks = SubBlocks(PackCodes(WithDecoderWidths(kSize, values)));
  data.insert(data.end(), blocks.begin(), blocks.end());
  const int width = 997;
  const int height = static_cast<int>(produced / width);
  ASSERT_GT(height, 1000);  // several times what the decoder keeps
  // Taller than the data (the last rows keep the fill), and shorter (the
  // data overruns the frame).
  for (int rows : {height + 3, height - 5}) {
    ASSERT_TRUE(SameResults(data, width, rows, true, 9)) << rows << " rows";
    ASSERT_TRUE(SameResults(data, width, rows, false, 9)) << rows << " rows";
  }
}

}  // namespace
}  // namespace lzwtest
