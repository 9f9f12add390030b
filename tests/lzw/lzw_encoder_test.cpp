// The encoders: exact bytes worked out by hand, the code stream read back
// with an independent reader, and round trips through our decoder and
// giflib.
#include <gtest/gtest.h>

#include <set>

#include "frame/gif_item.h"
#include "lzw/gif_writer.h"
#include "lzw/hash_table.h"
#include "lzw/lzw_encoder.h"
#include "lzw_test_util.h"
#include "platform/exceptions.h"

namespace lzwtest {
namespace {

constexpr int kLzw = 0;
constexpr int kRunLength = 1;

TEST(LzwEncoder, FourZerosEncodeToTheKnownCodesAndBytes) {
  // 256 (clear), 0, 258 ("0 0"), 0, 257 (end) at 9 bits each.
  Bytes data = Encode({0, 0, 0, 0}, 4, 1, 8, false, kLzw);
  EXPECT_EQ(data, (Bytes{8, 6, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10, 0}));
  std::vector<Code> codes = ReadCodes(data);
  ASSERT_EQ(codes.size(), 5u);
  EXPECT_EQ(codes[2].value, 258);
}

TEST(LzwEncoder, SmallPalettesUseCodeSizeTwo) {
  // Clear 4, end 5, codes of 3 bits. Both encoders write the same here.
  struct Case {
    Bytes pixels;
    int bits;
    int colorCount;
    Bytes expected;
  };
  std::vector<Case> cases = {
      // 4, 0, 1, 5 -> 0x0A44
      {{0, 1}, 1, 2, {2, 2, 0x44, 0x0A, 0}},
      // 4, 0, 5 -> 0x0144
      {{0}, 0, 1, {2, 2, 0x44, 0x01, 0}},
  };
  for (const Case& c : cases) {
    for (int encoder : {kLzw, kRunLength}) {
      SCOPED_TRACE(encoder);
      EXPECT_EQ(Encode(c.pixels, static_cast<int>(c.pixels.size()), 1, c.bits, false, encoder,
                       c.colorCount),
                c.expected);
    }
  }
}

TEST(LzwEncoder, FrameWithoutPixelsIsJustTheEndCode) {
  for (int encoder : {kLzw, kRunLength}) {
    EXPECT_EQ(Encode({}, 0, 5, 8, false, encoder), (Bytes{8, 2, 0x01, 0x01, 0}));
  }
}

TEST(LzwEncoder, ExactlyFullSubBlockIsFollowedOnlyByTheTerminator) {
  // 224 distinct pixels: clear + 224 codes + end = 226 codes of 9 bits =
  // 2034 bits, which round up to exactly 255 bytes.
  Bytes pixels;
  for (int i = 0; i < 225; ++i) pixels.push_back(static_cast<uint8_t>(i));
  Bytes exact = Encode(Bytes(pixels.begin(), pixels.begin() + 224), 224, 1, 8, false, kLzw);
  ASSERT_EQ(exact.size(), 1u + 1 + 255 + 1);
  EXPECT_EQ(exact[1], 255);
  EXPECT_EQ(exact.back(), 0);
  // One pixel more spills 1 byte into a second sub-block.
  Bytes spill = Encode(pixels, 225, 1, 8, false, kLzw);
  ASSERT_EQ(spill.size(), 1u + 1 + 255 + 1 + 1 + 1);
  EXPECT_EQ(spill[1], 255);
  EXPECT_EQ(spill[257], 1);
  EXPECT_EQ(spill.back(), 0);
}

TEST(LzwEncoder, TableFullEmitsClearInsteadOfDefining4095) {
  // Pixels whose neighbouring pairs never repeat: every code is a single
  // pixel and every step defines a new code.
  Bytes pixels;
  for (int k = 1; k <= 31; k += 2) {
    for (int j = 0; j < 256; ++j) pixels.push_back(static_cast<uint8_t>(j * k));
  }
  Bytes data = Encode(pixels, static_cast<int>(pixels.size()), 1, 8, false, kLzw);
  std::vector<Code> codes = ReadCodes(data);
  // Clear, 3838 pixel codes (defining 258..4094), clear.
  ASSERT_GT(codes.size(), 3841u);
  EXPECT_EQ(codes[0].value, 256);
  for (size_t i = 1; i <= 3838; ++i) ASSERT_NE(codes[i].value, 256) << i;
  EXPECT_EQ(codes[3838].width, 12);
  EXPECT_EQ(codes[3839].value, 256);
  EXPECT_EQ(codes[3839].width, 12);
  EXPECT_EQ(codes[3840].width, 9);
  // The widths grew where a decoder widens: first 10-bit code is the one
  // read after code 511 has been defined.
  EXPECT_EQ(codes[255].width, 9);
  EXPECT_EQ(codes[256].width, 10);
  EXPECT_EQ(RunDecoder(Decoder::Fast, data, static_cast<int>(pixels.size()), 1, false).pixels,
            pixels);
  EXPECT_EQ(GiflibDecode(MakeGif(static_cast<int>(pixels.size()), 1, 8, false, data)), pixels);
}

TEST(LzwEncoder, InterlacedFramesWriteEveryRowOnceInPassOrder) {
  for (int encoder : {kLzw, kRunLength}) {
    for (int height : {1, 2, 3, 4, 5, 9}) {
      SCOPED_TRACE(testing::Message() << "encoder " << encoder << " height " << height);
      const int width = 3;
      Bytes pixels;
      for (int y = 0; y < height; ++y) pixels.insert(pixels.end(), width, static_cast<uint8_t>(y));
      Bytes data = Encode(pixels, width, height, 4, true, encoder);
      // Read as plain rows, the file holds the rows in pass order.
      Bytes fileOrder = RunDecoder(Decoder::Reference, data, width, height, false).pixels;
      std::vector<int> order = InterlacedRowOrder(height);
      for (int k = 0; k < height; ++k)
        EXPECT_EQ(fileOrder[static_cast<size_t>(k * width)], order[k]);
      EXPECT_EQ(RunDecoder(Decoder::Fast, data, width, height, true).pixels, pixels);
      EXPECT_EQ(GiflibDecode(MakeGif(width, height, 4, true, data)), pixels);
    }
  }
}

TEST(RunLengthEncoder, OneColourFrameUsesTheDecodersRunCodes) {
  // Pixel 3, then BaseCode 6, 7, 8, ... = runs of 2, 3, 4, ... after each
  // clear; only the last code may be a shorter run.
  const int count = 20000;
  Bytes pixels(count, 3);
  Bytes data = Encode(pixels, count, 1, 2, false, kRunLength);
  std::vector<Code> codes = ReadCodes(data);
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(codes.back().value, 5);
  int clears = 0;
  for (size_t i = 0; i + 2 < codes.size(); ++i) {
    if (codes[i].value != 4) continue;
    ++clears;
    EXPECT_EQ(codes[i + 1].value, 3) << i;
    for (size_t k = i + 2; k + 3 < codes.size() && codes[k].value != 4; ++k) {
      EXPECT_EQ(codes[k].value, 6 + static_cast<int>(k - i - 2)) << k;
    }
  }
  // 1 + 2 + ... + 199 = 19900: about 200 codes after one clear, then a
  // clear before the end code.
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(RunDecoder(Decoder::Fast, data, count, 1, false).pixels, pixels);
  EXPECT_EQ(GiflibDecode(MakeGif(count, 1, 2, false, data)), pixels);
}

TEST(RunLengthEncoder, TriangleCostAndIntSqrt) {
  for (int64_t x : {0, 1, 2, 3, 4, 8, 15, 16, 17, 99, 100, 12345678}) {
    int64_t r = gifengine::lzw::TRLEEncoder::IntSqrt(x);
    EXPECT_LE(r * r, x) << x;
    EXPECT_GT((r + 1) * (r + 1), x) << x;
  }
  // Runs 1, 2, 3 cover 6 pixels in 3 codes; 7 pixels need a 4th.
  EXPECT_EQ(gifengine::lzw::TRLEEncoder::TriangleCost(6, 100), 3);
  EXPECT_EQ(gifengine::lzw::TRLEEncoder::TriangleCost(7, 100), 4);
  EXPECT_EQ(gifengine::lzw::TRLEEncoder::TriangleCost(1, 100), 1);
  // With 3 codes per table a table covers 6 pixels: 13 = 6 + 6 + 1.
  EXPECT_EQ(gifengine::lzw::TRLEEncoder::TriangleCost(13, 3), 7);
}

TEST(LzwEncoder, PixelOutsideTheColourTableIsRefusedBeforeItsCode) {
  // Codes 8 (clear), 0 and 1 are out at 4 bits; the byte they fill is
  // written with the sub-block, the half byte left is not, and no
  // terminator follows.
  for (int encoder : {kLzw, kRunLength}) {
    SCOPED_TRACE(encoder);
    gifengine::platform::TMemoryStream stream;
    Bytes pixels = {0, 1, 2, 5};
    try {
      gifengine::lzw::EncodeImageData(stream, 3, 4, 1, false, pixels, 5,
                                      static_cast<uint8_t>(encoder), nullptr);
      FAIL() << "no error";
    } catch (const gifengine::platform::GIFException& e) {
      EXPECT_STREQ(e.what(), "Color not in color table");
    }
    EXPECT_EQ(stream.Bytes(), (Bytes{3, 1, 0x08}));
  }
}

TEST(LzwEncoder, RoundTripsThroughOurDecoderAndGiflib) {
  struct Frame {
    const char* name;
    Bytes (*make)(int, int, int, uint32_t);
  };
  const Frame frames[] = {{"photo", PhotoLikeFrame}, {"runs", RunsFrame}, {"noise", NoiseFrame}};
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 37}, {129, 1}, {97, 61}, {300, 211}};
  uint32_t seed = 1;
  for (const Frame& frame : frames) {
    for (int bits = 1; bits <= 8; ++bits) {
      for (auto [width, height] : sizes) {
        for (int encoder : {kLzw, kRunLength}) {
          for (bool interlaced : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << frame.name << " bits " << bits << " " << width << "x" << height
                         << " encoder " << encoder << " interlaced " << interlaced);
            Bytes pixels = frame.make(width, height, bits, ++seed);
            Bytes data = Encode(pixels, width, height, bits, interlaced, encoder);
            DecodeResult ours = RunDecoder(Decoder::Fast, data, width, height, interlaced);
            ASSERT_EQ(ours.pixels, pixels);
            ASSERT_TRUE(ours.warnings.empty());
            // Data that ends in a clear code and the end code may leave the
            // decoder on the terminator: after a clear, the end code is taken
            // as a value (unless fetching it already read the terminator).
            std::vector<Code> codes = ReadCodes(data);
            bool clearThenEnd =
                codes.size() >= 2 && codes[codes.size() - 2].value == (1 << std::max(bits, 2));
            auto size = static_cast<int64_t>(data.size());
            ASSERT_TRUE(ours.position == size || (clearThenEnd && ours.position == size - 1))
                << ours.position;
            ASSERT_EQ(GiflibDecode(MakeGif(width, height, bits, interlaced, data)), pixels);
          }
        }
      }
    }
  }
}

TEST(LzwEncoder, FasterDictionaryWritesTheSameBytesAsThePlainStringTable) {
  // Code sizes up to 6 keep the string table beside the dictionary (it may
  // refuse an entry); from 7 up the dictionary stands alone.
  auto encode = [](const Bytes& pixels, int width, int height, int bits, bool interlaced,
                   bool plain) {
    gifengine::platform::TMemoryStream stream;
    gifengine::lzw::TLZWEncoder encoder(plain);
    encoder.Encode(stream, bits, width, height, interlaced, pixels, 1 << bits);
    return stream.Bytes();
  };
  uint32_t seed = 100;
  for (int bits = 1; bits <= 8; ++bits) {
    for (auto make : {PhotoLikeFrame, RunsFrame, NoiseFrame}) {
      for (bool interlaced : {false, true}) {
        SCOPED_TRACE(testing::Message() << "bits " << bits << " seed " << seed);
        Bytes pixels = make(203, 157, bits, ++seed);
        EXPECT_EQ(encode(pixels, 203, 157, bits, interlaced, false),
                  encode(pixels, 203, 157, bits, interlaced, true));
      }
    }
  }
}

TEST(LzwEncoder, ChildTableWritesTheSameBytesAsThePlainStringTable) {
  // Frames of 65536 pixels and more take the child table from code size 7
  // up. Noise starts the table over every few thousand pixels, long runs
  // keep it full for long stretches; also fewer colours than roots, code
  // sizes above 8 and rows of one pixel.
  struct Case {
    int width, height, bits, colors;
  };
  const Case cases[] = {{331, 223, 8, 256}, {331, 223, 7, 128}, {256, 256, 8, 200},
                        {1, 70001, 8, 256}, {400, 170, 9, 256}, {300, 250, 11, 256}};
  uint32_t seed = 500;
  for (const Case& c : cases) {
    for (auto make : {PhotoLikeFrame, RunsFrame, NoiseFrame}) {
      for (bool interlaced : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bits " << c.bits
                                        << " colours " << c.colors << " seed " << seed);
        Bytes pixels = make(c.width, c.height, std::min(c.bits, 8), ++seed);
        for (uint8_t& pixel : pixels) pixel = static_cast<uint8_t>(pixel % c.colors);
        auto encode = [&](bool plain) {
          gifengine::platform::TMemoryStream stream;
          gifengine::lzw::TLZWEncoder encoder(plain);
          encoder.Encode(stream, c.bits, c.width, c.height, interlaced, pixels, c.colors);
          return stream.Bytes();
        };
        ASSERT_EQ(encode(false), encode(true));
      }
    }
  }
}

TEST(LzwEncoder, FasterDictionaryStopsAtAForeignColourWhereThePlainTableDoes) {
  // A pixel not below the colour count, after some thousands of pixels (the
  // fast loops have bytes staged and codes gathered per chunk): the same
  // error, and the same bytes before it, as with the plain string table.
  // The larger frame takes the child table.
  for (auto size : {std::pair{203, 157}, std::pair{331, 223}}) {
    const int width = size.first, height = size.second;
    for (bool interlaced : {false, true}) {
      auto encode = [&](const Bytes& pixels, bool plain, std::string* error) {
        gifengine::platform::TMemoryStream stream;
        gifengine::lzw::TLZWEncoder encoder(plain);
        try {
          encoder.Encode(stream, 8, width, height, interlaced, pixels, 200);
        } catch (const gifengine::platform::GIFException& e) {
          *error = e.what();
        }
        return stream.Bytes();
      };
      const size_t last = static_cast<size_t>(width) * height - 1;
      for (size_t at :
           {size_t{0}, size_t{1}, size_t{777}, size_t{2047}, size_t{2048}, size_t{5003}, last}) {
        SCOPED_TRACE(testing::Message()
                     << width << "x" << height << " interlaced " << interlaced << " at " << at);
        Bytes pixels = PhotoLikeFrame(width, height, 8, 9);
        for (uint8_t& pixel : pixels) pixel = static_cast<uint8_t>(pixel % 200);
        pixels[at] = 230;
        std::string fastError, plainError;
        Bytes fast = encode(pixels, false, &fastError);
        EXPECT_EQ(fast, encode(pixels, true, &plainError));
        EXPECT_EQ(fastError, "Color not in color table");
        EXPECT_EQ(plainError, fastError);
        if (!interlaced) {
          EXPECT_GT(fast.size(), at / 4);  // the bytes before the pixel are out
        }
      }
    }
  }
}

TEST(LzwEncoder, LongFlatFramesRoundTrip) {
  // 9 million pixels of one colour: more than one table's worth of runs
  // (1 + 2 + ... + 4089 pixels), so the run-length encoder must clear in
  // the middle of a run.
  for (int bits : {2, 8}) {
    for (int encoder : {kLzw, kRunLength}) {
      SCOPED_TRACE(testing::Message() << "bits " << bits << " encoder " << encoder);
      const int width = 3000;
      const int height = 3000;
      Bytes pixels(static_cast<size_t>(width) * height, 1);
      for (size_t i = 150000; i < 150500; ++i) pixels[i] = 2;
      pixels.back() = 0;
      Bytes data = Encode(pixels, width, height, bits, false, encoder);
      EXPECT_EQ(RunDecoder(Decoder::Fast, data, width, height, false).pixels, pixels);
      EXPECT_EQ(GiflibDecode(MakeGif(width, height, bits, false, data)), pixels);
    }
  }
}

TEST(GIFWriter, CannotBeReadOrPositioned) {
  gifengine::platform::TMemoryStream target;
  gifengine::lzw::TGIFWriter writer(target, nullptr);
  uint8_t byte = 0;
  for (auto operation : {0, 1}) {
    try {
      if (operation == 0) {
        writer.Read(&byte, 1);
      } else {
        writer.Seek(0, gifengine::platform::SeekOrigin::Begin);
      }
      FAIL() << "no error";
    } catch (const gifengine::platform::GIFException&) {
      FAIL() << "a plain error is expected";
    } catch (const gifengine::platform::Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid stream operation");
    }
  }
  // Writing goes into sub-blocks: 300 bytes = 255 + 45.
  Bytes bytes(300, 0xAB);
  writer.Write(bytes.data(), bytes.size());
  writer.Close();
  ASSERT_EQ(target.Bytes().size(), 1u + 255 + 1 + 45);
  EXPECT_EQ(target.Bytes()[0], 255);
  EXPECT_EQ(target.Bytes()[256], 45);
}

TEST(HashTable, ProbeWalksAreBoundedAndAFullWalkRefusesTheEntry) {
  using gifengine::lzw::THashTable;
  // From any start, kMaxProbes steps meet every slot the walk ever meets.
  for (uint32_t start : {0u, 1u, 2u, 3u, 4004u, 8008u}) {
    std::set<uint32_t> seen;
    uint32_t slot = start;
    for (int i = 0; i < THashTable::kMaxProbes; ++i, slot = THashTable::NextSlot(slot))
      seen.insert(slot);
    size_t bounded = seen.size();
    for (int i = 0; i < THashTable::kMaxProbes; ++i, slot = THashTable::NextSlot(slot))
      seen.insert(slot);
    EXPECT_EQ(seen.size(), bounded) << start;
    EXPECT_EQ(bounded, static_cast<size_t>(THashTable::kMaxProbes) - (start == 0 ? 0 : 1)) << start;
  }
  // More keys than slots: some insertions must fail, and nothing hangs.
  auto table = std::make_unique<THashTable>();
  std::vector<uint32_t> stored;
  int refused = 0;
  for (uint32_t key = 0; key < 9000; ++key) {
    if (table->AddEntry(key, static_cast<int>(key & 0xFFF))) {
      stored.push_back(key);
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_LE(stored.size(), static_cast<size_t>(THashTable::kSlotCount));
  for (uint32_t key : stored) ASSERT_EQ(table->FindEntry(key), static_cast<int>(key & 0xFFF));
  EXPECT_EQ(table->FindEntry(0xFFEFF), -1);
}

}  // namespace
}  // namespace lzwtest
