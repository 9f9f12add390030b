// Hand-made image data with known meaning, decoded by both decoders (the
// fast one and the plain one it is held to).
#include <gtest/gtest.h>

#include <numeric>

#include "lzw/lzw_decoder.h"
#include "lzw/lzw_decoder_reference.h"
#include "lzw_test_util.h"
#include "platform/gif_messages.h"
#include "platform/stream.h"

namespace lzwtest {
namespace {

const std::string kCircular = "Circular decoder table entry";
const std::string kUnderrun = "Decoder bit buffer under-run";

class LzwDecoder : public ::testing::TestWithParam<Decoder> {
 protected:
  DecodeResult Decode(const Bytes& data, int width, int height, bool interlaced = false,
                      uint8_t fill = 0) {
    return RunDecoder(GetParam(), data, width, height, interlaced, fill);
  }
};

Bytes Append(Bytes data, const Bytes& more) {
  data.insert(data.end(), more.begin(), more.end());
  return data;
}

TEST_P(LzwDecoder, CodeBeingDefinedIsThePreviousStringPlusItsFirstValue) {
  // 65, then 258 = the code about to be defined = "65 65".
  Bytes data = ImageData(8, {{256, 9}, {65, 9}, {258, 9}, {257, 9}});
  DecodeResult r = Decode(data, 3, 1);
  EXPECT_EQ(r.pixels, (Bytes{65, 65, 65}));
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.position, static_cast<int64_t>(data.size()));
}

TEST_P(LzwDecoder, LeadingAndRepeatedClearCodesChangeNothing) {
  std::vector<int> body = {1, 2, 6, 3, 5};  // 6 = "1 2"
  Bytes plain = ImageData(2, WithDecoderWidths(2, body));
  std::vector<int> withClears = {4, 4, 4};
  withClears.insert(withClears.end(), body.begin(), body.end());
  Bytes cleared = ImageData(2, WithDecoderWidths(2, withClears));
  DecodeResult a = Decode(plain, 5, 1);
  DecodeResult b = Decode(cleared, 5, 1);
  EXPECT_EQ(a.pixels, (Bytes{1, 2, 1, 2, 3}));
  EXPECT_EQ(b.pixels, a.pixels);
  EXPECT_EQ(b.position, static_cast<int64_t>(cleared.size()));
}

TEST_P(LzwDecoder, FirstCodeAfterClearIsTakenAsItStandsEvenTheEndCode) {
  // Clear, then the end code 5 as the first code: it is a value, not the end.
  Bytes data = Append(ImageData(2, {{4, 3}, {5, 3}, {1, 3}, {5, 3}}), {0x3B});
  DecodeResult r = Decode(data, 4, 1, false, 7);
  EXPECT_EQ(r.pixels, (Bytes{5, 1, 7, 7}));  // then the real end code; the rest keeps the fill
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.position, static_cast<int64_t>(data.size()) - 1);  // on the byte after the terminator
}

// Codes past the last pixel are not decoded, but their sub-blocks are
// stepped over up to the terminator: the block after the data (here 0x2C)
// is what the stream stands on, so the frames that follow are read.
TEST_P(LzwDecoder, DataPastTheLastPixelIsSteppedOverToTheTerminator) {
  const struct {
    const char* name;
    Bytes data;
    int width;
    Bytes pixels;
  } cases[] = {
      // Two pixels, then three more codes in later one-byte sub-blocks.
      {"more codes than pixels",
       ImageData(2, WithDecoderWidths(2, {4, 1, 2, 0, 0, 0, 5}), 1),
       2,
       {1, 2}},
      // 6 = "1 1" gives three values for two pixels: the end code is never
      // fetched.
      {"last string overruns the frame",
       ImageData(2, WithDecoderWidths(2, {4, 1, 6, 5}), 1),
       2,
       {1, 1}},
      {"no end code at all",
       ImageData(2, WithDecoderWidths(2, {4, 1, 2, 1, 2, 1, 2}), 1),
       2,
       {1, 2}},
      // The one request reads the clear code and the first code after it,
      // a value even when it is the end code.
      {"empty frame", ImageData(8, {{256, 9}, {257, 9}}), 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = Append(c.data, {0x2C});
    DecodeResult r = Decode(data, c.width, 1);
    EXPECT_EQ(r.pixels, c.pixels);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.position, static_cast<int64_t>(data.size()) - 1);
  }
  // With the last pixel's string still pending, three pixels take all of it.
  Bytes data = ImageData(2, WithDecoderWidths(2, {4, 1, 6, 5}), 1);
  DecodeResult three = Decode(data, 3, 1);
  EXPECT_EQ(three.pixels, (Bytes{1, 1, 1}));
  EXPECT_EQ(three.position, static_cast<int64_t>(data.size()));
}

TEST_P(LzwDecoder, EarlyEndCodeLeavesTheFillAndTheStreamAfterTheTerminator) {
  Bytes data = ImageData(2, WithDecoderWidths(2, {4, 1, 2, 5}));
  data.push_back(0x2C);  // the next block
  DecodeResult r = Decode(data, 4, 2, false, 9);
  EXPECT_EQ(r.pixels, (Bytes{1, 2, 9, 9, 9, 9, 9, 9}));
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.position, static_cast<int64_t>(data.size()) - 1);
}

TEST_P(LzwDecoder, InterlacedRowsAreEachPlacedOnceInPassOrder) {
  for (int height : {1, 2, 3, 4, 5, 9, 17}) {
    SCOPED_TRACE(height);
    const int width = 3;
    // In the file, the k-th row holds the number of the row it belongs to.
    std::vector<int> order = InterlacedRowOrder(height);
    Bytes fileOrder;
    for (int row : order) fileOrder.insert(fileOrder.end(), width, static_cast<uint8_t>(row));
    Bytes data = Encode(fileOrder, width, height, 5, false, 0);
    DecodeResult r = Decode(data, width, height, true);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) EXPECT_EQ(r.pixels[static_cast<size_t>(y * width + x)], y);
    }
    EXPECT_EQ(r.position, static_cast<int64_t>(data.size()));
  }
}

TEST_P(LzwDecoder, SubBlockSizesDoNotMatter) {
  // Codes straddle sub-block boundaries at every offset; sub-blocks of one
  // byte cannot even complete a 12-bit code, yet decode the same.
  Bytes pixels = PhotoLikeFrame(61, 47, 8, 3);
  Bytes encoded = Encode(pixels, 61, 47, 8, false, 0);
  Bytes codeBytes = JoinSubBlocks(encoded);
  for (size_t blockSize : {255u, 254u, 7u, 3u, 2u, 1u}) {
    SCOPED_TRACE(blockSize);
    Bytes data{8};
    Bytes blocks = SubBlocks(codeBytes, blockSize);
    data.insert(data.end(), blocks.begin(), blocks.end());
    DecodeResult r = Decode(data, 61, 47);
    EXPECT_EQ(r.pixels, pixels);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.position, static_cast<int64_t>(data.size()));
    if (blockSize == 1) {
      // Legal data: an independent decoder agrees.
      EXPECT_EQ(GiflibDecode(MakeGif(61, 47, 8, false, data)), pixels);
    }
  }
}

TEST_P(LzwDecoder, FullTableKeepsDecodingAtTwelveBits) {
  // 5000 root codes with no clear: the table fills at code 4095 and the
  // later codes stay 12 bits wide; then two codes from the full table.
  std::vector<int> values = {256};
  for (int i = 0; i < 5000; ++i) values.push_back((i * 7) % 256);
  values.push_back(4000);
  values.push_back(4095);
  values.push_back(257);
  std::vector<Code> codes = WithDecoderWidths(8, values);
  EXPECT_EQ(codes[codes.size() - 2].width, 12);
  Bytes data = ImageData(8, codes);
  Bytes expected;
  for (int i = 0; i < 5000; ++i) expected.push_back(static_cast<uint8_t>((i * 7) % 256));
  // Entry 258 + j is root j followed by root j + 1.
  for (int entry : {4000, 4095}) {
    int j = entry - 258;
    expected.push_back(expected[static_cast<size_t>(j)]);
    expected.push_back(expected[static_cast<size_t>(j + 1)]);
  }
  DecodeResult r = Decode(data, static_cast<int>(expected.size()), 1);
  EXPECT_EQ(r.pixels, expected);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.position, static_cast<int64_t>(data.size()));
}

TEST_P(LzwDecoder, CodeBeyondTheNextFreeCodeIsTakenAsTheOneBeingDefined) {
  // The next free code is 6; 7 reads as "1 1" with no message.
  Bytes data = ImageData(2, WithDecoderWidths(2, {4, 1, 7, 5}));
  DecodeResult r = Decode(data, 3, 1);
  EXPECT_EQ(r.pixels, (Bytes{1, 1, 1}));
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.error, "");
}

TEST_P(LzwDecoder, EntryThatIsItsOwnPrefixIsAnError) {
  // "7" twice past the table defines entry 7 with prefix 7.
  Bytes data = ImageData(2, WithDecoderWidths(2, {4, 1, 7, 7, 7, 5}));
  DecodeResult r = Decode(data, 10, 1, false, 9);
  EXPECT_EQ(r.error, kCircular);
  EXPECT_EQ(r.pixels, (Bytes{1, 1, 1, 0, 0, 1, 9, 9, 9, 9}));
}

TEST_P(LzwDecoder, LongerPrefixCycleIsStoppedAtTheStackLimit) {
  // Entry 6 gets prefix 7 (the first code after the clear, taken as it
  // stands) and entry 7 gets prefix 6: a two-entry cycle.
  Bytes data = ImageData(2, WithDecoderWidths(2, {4, 7, 6, 0, 6, 5}));
  DecodeResult r = Decode(data, 8, 1, false, 9);
  EXPECT_EQ(r.error, kCircular);
  EXPECT_EQ(r.pixels, (Bytes{7, 0, 0, 7, 0, 9, 9, 9}));
}

TEST_P(LzwDecoder, CodeSizeAboveElevenIsSkippedWithAWarning) {
  Bytes data = {12, 3, 1, 2, 3, 2, 4, 5, 0, 0x3B};
  DecodeResult r = Decode(data, 2, 2, false, 4);
  EXPECT_EQ(r.pixels, (Bytes{4, 4, 4, 4}));
  EXPECT_EQ(r.warnings, std::vector<std::string>{"Invalid LZW code size"});
  EXPECT_EQ(r.position, 9);
}

TEST_P(LzwDecoder, DataThatRunsOut) {
  struct Case {
    const char* name;
    Bytes data;
    Bytes pixels;
    std::vector<std::string> warnings;
    int64_t position;
  };
  // 256, 65, 66 at 9 bits: 27 bits, so 5 bits of padding, fewer than a code.
  Bytes threeCodes = PackCodes({{256, 9}, {65, 9}, {66, 9}});
  // 4, 1, 2, 0 at 3 bits and 1 at 4 bits fill exactly two bytes.
  Bytes exactCodes = PackCodes(WithDecoderWidths(2, {4, 1, 2, 0, 1}));
  std::vector<Case> cases = {
      {"no code size byte", {}, {7, 7, 7, 7}, {}, 0},
      // The terminator comes first: no bits at all for the first code.
      {"empty data", {8, 0}, {7, 7, 7, 7}, {kUnderrun, kUnderrun}, 2},
      {"no terminator", Append({8, 4}, threeCodes), {65, 66, 7, 7}, {}, 6},
      // A code cut by the terminator ends the data quietly.
      {"partial code", Append(Append({8, 4}, threeCodes), {0}), {65, 66, 7, 7}, {}, 7},
      // All bits used and another code wanted: once in the pixel loop and
      // once more for the request after it.
      {"all bits used",
       Append(Append({2, 2}, exactCodes), {0}),
       {1, 2, 0, 1},
       {kUnderrun, kUnderrun},
       5},
      // A sub-block longer than the rest of the stream: what is there is used.
      {"short sub-block",
       {8, 10, 0x00, 0x83, 0x00},
       {65, 7, 7, 7},
       {gifengine::platform::kPrematureEnd},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int width = static_cast<int>(c.pixels.size());
    if (std::string(c.name) == "all bits used") width = 6;
    DecodeResult r = Decode(c.data, width, 1, false, 7);
    Bytes expected = c.pixels;
    expected.resize(static_cast<size_t>(width), 7);
    EXPECT_EQ(r.pixels, expected);
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.position, c.position);
  }
}

// A warning handler may decode another frame in the middle of a decode (a
// document's handler may load another picture): each decode keeps its own
// state, and the decoder of the next frame starts from a clean table.
TEST_P(LzwDecoder, DecodeInsideAWarningLeavesTheOuterDecodeAlone) {
  Bytes outerPixels(64), innerPixels(4096);
  for (size_t i = 0; i < outerPixels.size(); ++i) outerPixels[i] = static_cast<uint8_t>(i % 3);
  for (size_t i = 0; i < innerPixels.size(); ++i)
    innerPixels[i] = static_cast<uint8_t>((i * 7 + i / 64) % 251);
  // The outer data's one sub-block claims 10 bytes more than the file holds,
  // which warns when it is read, before any pixel is decoded.
  Bytes outer = Encode(outerPixels, 8, 8, 2, false, 0);
  ASSERT_EQ(outer.back(), 0);
  outer.pop_back();
  outer[1] = static_cast<uint8_t>(outer[1] + 10);
  const Bytes inner = Encode(innerPixels, 64, 64, 8, false, 0);

  DecodeResult innerResult;
  Bytes pixels(outerPixels.size());
  gifengine::platform::TSpanStream stream(outer);
  auto warn = [&](const std::string&) {
    innerResult = RunDecoder(GetParam(), inner, 64, 64, false, 0);
  };
  if (GetParam() == Decoder::Reference) {
    gifengine::lzw::DecodeImageDataReference(stream, 8, 8, false, pixels, warn);
  } else {
    gifengine::lzw::DecodeImageData(stream, 8, 8, false, pixels, warn);
  }
  EXPECT_EQ(pixels, outerPixels);
  EXPECT_EQ(innerResult.pixels, innerPixels);
  // And the frame after both, at a smaller code size, reads a clean table.
  EXPECT_EQ(Decode(Encode(outerPixels, 8, 8, 2, false, 0), 8, 8).pixels, outerPixels);
}

TEST_P(LzwDecoder, EveryCodeSizeUpToElevenDecodes) {
  for (int size = 0; size <= 11; ++size) {
    SCOPED_TRACE(size);
    // 0 | 0 (defines "0 0" at clear + 2) | clear + 2 | end.
    const int clear = 1 << size;
    Bytes data = ImageData(size, WithDecoderWidths(size, {clear, 0, 0, clear + 2, clear + 1}));
    DecodeResult r = Decode(data, 5, 1, false, 9);
    EXPECT_EQ(r.pixels, (Bytes{0, 0, 0, 0, 9}));
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.position, static_cast<int64_t>(data.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, LzwDecoder,
                         ::testing::Values(Decoder::Fast, Decoder::Reference, Decoder::Unfilled),
                         [](const auto& info) {
                           return std::string(info.param == Decoder::Fast        ? "Fast"
                                              : info.param == Decoder::Reference ? "Reference"
                                                                                 : "Unfilled");
                         });

}  // namespace
}  // namespace lzwtest
