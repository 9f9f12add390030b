// Small hostile files run through the program itself, in a child process
// whose own resource use is measured: each is converted or refused with the
// stated outcome, within a bound on CPU time and peak memory that holds on a
// loaded machine. The bounds are loose on purpose: they catch a cost that
// grows with the declared size, not a slow run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>
//
#include <jpeglib.h>
//
#include <jerror.h>
#include <zlib.h>

#include "picture_fixtures.h"
#include "run_program.h"
#include "temp_dir.h"

namespace gifconv {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

struct ChildRun {
  int code = -1;
  std::string out;
  double cpuSeconds = 0;  // user + system
  double peakMiB = 0;
};

ChildRun RunGifconvOnce(const std::vector<std::string>& arguments) {
  const testing::MeasuredOutcome outcome = testing::RunProgramMeasured(GIFCONV_BINARY, arguments);
  ChildRun run;
  run.code = outcome.code;
  run.cpuSeconds = outcome.cpuSeconds;
  run.peakMiB = static_cast<double>(outcome.peakRssBytes) / kMiB;
  return run;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

using testing::Put16;
using testing::Put32;

// --- Metafiles ----------------------------------------------------------------

std::string WmfRecord(int function, std::initializer_list<int> words) {
  std::string r;
  Put32(r, static_cast<uint32_t>(3 + words.size()));
  Put16(r, function);
  for (int w : words) Put16(r, w);
  return r;
}

// A metafile of the records (the end record added), with a placeable header
// of the box at 96 units per inch when one is given.
std::string Wmf(const std::string& records, int boxSide = 0) {
  const std::string body = records + WmfRecord(0, {});
  std::string file;
  if (boxSide > 0) {
    Put32(file, 0x9AC6CDD7);
    Put16(file, 0);
    for (int v : {0, 0, boxSide, boxSide, 96}) Put16(file, v);
    Put32(file, 0);
    Put16(file, 0);
  }
  for (int v : {1, 9, 0x0300}) Put16(file, v);
  Put32(file, static_cast<uint32_t>((18 + body.size()) / 2));
  Put16(file, 0);
  Put32(file, 0);
  Put16(file, 0);
  return file + body;
}

std::string SetWindowExt(int side) {
  return WmfRecord(0x020C, {side, side});
}

// PatBlt over the square with the destination inverted.
std::string PatBlts(int side, int count) {
  std::string r;
  for (int i = 0; i < count; ++i) {
    Put32(r, 9);
    Put16(r, 0x061D);
    Put32(r, 0x00550009);  // DSTINVERT
    for (int v : {side, side, 0, 0}) Put16(r, v);
  }
  return r;
}

// A record of many words: the record header counts them in 32 bits.
std::string WmfRecord(int function, const std::vector<int>& words) {
  std::string r;
  Put32(r, static_cast<uint32_t>(3 + words.size()));
  Put16(r, function);
  for (int w : words) Put16(r, w);
  return r;
}

// Points spread over the square by a fixed linear congruential walk, so
// that edges run across most of it in every direction.
std::vector<int> ScatteredPoints(int count, int side, uint32_t seed) {
  std::vector<int> words;
  for (int i = 0; i < 2 * count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    words.push_back(static_cast<int>((seed >> 8) % static_cast<uint32_t>(side)));
  }
  return words;
}

// --- JPEG ------------------------------------------------------------------------

// A 16 x 16 JPEG of one or three components at full resolution each,
// baseline or progressive, with Huffman or arithmetic codes.
std::string EncodeJpeg(int components, bool progressive, bool arithmetic = false) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 16;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  if (progressive) jpeg_simple_progression(&cinfo);
  cinfo.arith_code = arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(16 * components));
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<JSAMPLE>(i * 37);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Where the header segment with the marker code starts, walking segments
// from the start of the file up to the first scan; npos when absent.
size_t FindSegment(const std::string& jpeg, int code) {
  size_t i = 2;
  while (i + 3 < jpeg.size() && static_cast<uint8_t>(jpeg[i]) == 0xFF) {
    const int marker = static_cast<uint8_t>(jpeg[i + 1]);
    if (marker == code) return i;
    if (marker == 0xDA) break;
    i += 2 + (static_cast<size_t>(static_cast<uint8_t>(jpeg[i + 2])) << 8 |
              static_cast<uint8_t>(jpeg[i + 3]));
  }
  return std::string::npos;
}

// The frame header made to claim width x height pixels.
std::string WithSize(std::string jpeg, int width, int height) {
  size_t sof = std::string::npos;
  for (int code : {0xC0, 0xC2, 0xC9, 0xCA}) {
    if (sof == std::string::npos) sof = FindSegment(jpeg, code);
  }
  EXPECT_NE(sof, std::string::npos);
  const size_t at = sof + 5;
  jpeg[at] = static_cast<char>(height >> 8);
  jpeg[at + 1] = static_cast<char>(height & 0xFF);
  jpeg[at + 2] = static_cast<char>(width >> 8);
  jpeg[at + 3] = static_cast<char>(width & 0xFF);
  return jpeg;
}

std::string WithSide(const std::string& jpeg, int side) {
  return WithSize(jpeg, side, side);
}

// Where the scan whose header starts at `at` ends: at the next marker that
// is neither a stuffed byte nor a restart.
size_t ScanEnd(const std::string& jpeg, size_t at) {
  size_t end = at + 2;
  for (; end + 1 < jpeg.size(); ++end) {
    const auto a = static_cast<uint8_t>(jpeg[end]), b = static_cast<uint8_t>(jpeg[end + 1]);
    if (end > at + 4 && a == 0xFF && b != 0 && (b < 0xD0 || b > 0xD7)) break;
  }
  return end;
}

// The file's headers and its first scan header, no scan data, and the
// end-of-image marker.
std::string WithoutData(const std::string& jpeg) {
  const size_t sos = FindSegment(jpeg, 0xDA);
  EXPECT_NE(sos, std::string::npos);
  const size_t headerEnd =
      sos + 2 + (static_cast<uint8_t>(jpeg[sos + 2]) << 8 | static_cast<uint8_t>(jpeg[sos + 3]));
  return jpeg.substr(0, headerEnd) + std::string("\xFF\xD9", 2);
}

// --- The cases -------------------------------------------------------------------

class HostilePictureTest : public testing::TempDirTest {
 protected:
  static ChildRun RunGifconv(const std::vector<std::string>& arguments) {
    ChildRun run = RunGifconvOnce(arguments);
    run.out = ReadFile("out.txt");
    return run;
  }

  // Bounds a run's cost; sanitizer builds only check the outcome, and
  // unoptimised builds not the time.
  static void ExpectCost(const ChildRun& run, double cpuSeconds, double peakMiB) {
    (void)run;
    (void)cpuSeconds;
    (void)peakMiB;
#if !defined(GIFCONV_NO_CPU_BOUNDS)
    EXPECT_LE(run.cpuSeconds, cpuSeconds);
#endif
#if !defined(GIFCONV_NO_COST_BOUNDS)
    EXPECT_LE(run.peakMiB, peakMiB);
#endif
  }

  static int GifSide(const std::string& name, int at) {
    const std::string gif = ReadFile(name);
    if (gif.size() < 10) return -1;
    return static_cast<uint8_t>(gif[static_cast<size_t>(at)]) |
           static_cast<uint8_t>(gif[static_cast<size_t>(at) + 1]) << 8;
  }
};

// The goals: peak memory at most 1.3 times the picture the format obliges
// the program to hold, plus 64 MB; 2 s of CPU for a file of at most 2 KB,
// 10 s for any metafile or JPEG.
constexpr double kBaseMiB = 64;
constexpr double kSmallFileCpu = 2;
constexpr double kAnyFileCpu = 10;

// A metafile claims its size for free; one past 2^24 pixels is played at
// a lower resolution (here 4096 x 4096, a 48 MiB canvas), and the work of
// playing it does not grow with the declared area.
TEST_F(HostilePictureTest, LargeMetafilesPlayAtBoundedCost) {
  struct Case {
    const char* what;
    std::string file;
    double cpu;
  };
  const Case cases[] = {
      {"placeable bounds 16384 square, no drawing", Wmf("", 16384), kSmallFileCpu},
      {"window extent 16384, no placeable header", Wmf(SetWindowExt(16384)), kSmallFileCpu},
      {"300 PatBlt over 16384 square", Wmf(SetWindowExt(16384) + PatBlts(16384, 300), 16384),
       kAnyFileCpu},
      {"1000 PatBlt over 4096 square", Wmf(SetWindowExt(4096) + PatBlts(4096, 1000), 4096),
       kAnyFileCpu},
  };
  const double canvasMiB = 4096.0 * 4096.0 * 3 / kMiB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("big.wmf", c.file);
    std::filesystem::remove("big.gif");
    const ChildRun run = RunGifconv({"big.wmf"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "big.wmf ==> big.gif\r\n");
    EXPECT_EQ(GifSide("big.gif", 6), 4096);
    EXPECT_EQ(GifSide("big.gif", 8), 4096);
    ExpectCost(run, c.cpu, 1.3 * canvasMiB + kBaseMiB);
  }
}

// Filling a polygon costs its edges on every row they cross as well as its
// pixels: many long edges cost far more than their area shows. Such records
// are charged for them, and playing stops within the bound.
TEST_F(HostilePictureTest, ManyEdgedPolygonsPlayAtBoundedCost) {
  constexpr int kSide = 4096;
  std::string triangles;
  for (int r = 0; r < 4; ++r) {
    std::vector<int> words{10000};
    for (int i = 0; i < 10000; ++i) words.push_back(3);
    const std::vector<int> points = ScatteredPoints(30000, kSide, 7u + static_cast<uint32_t>(r));
    words.insert(words.end(), points.begin(), points.end());
    triangles += WmfRecord(0x0538, words);  // PolyPolygon
  }
  std::string polygons;
  for (int r = 0; r < 50; ++r) {
    std::vector<int> words{32000};
    const std::vector<int> points = ScatteredPoints(32000, kSide, 11u + static_cast<uint32_t>(r));
    words.insert(words.end(), points.begin(), points.end());
    polygons += WmfRecord(0x0324, words);  // Polygon
  }
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"PolyPolygon of 10000 triangles, 4 times", Wmf(SetWindowExt(kSide) + triangles, kSide)},
      {"Polygon of 32000 points, 50 times", Wmf(SetWindowExt(kSide) + polygons, kSide)},
  };
  const double canvasMiB = double{kSide} * kSide * 3 / kMiB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("e.wmf", c.file);
    std::filesystem::remove("e.gif");
    const ChildRun run = RunGifconv({"e.wmf"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "e.wmf ==> e.gif\r\n");
    EXPECT_EQ(GifSide("e.gif", 6), kSide);
    EXPECT_EQ(GifSide("e.gif", 8), kSide);
    ExpectCost(run, kAnyFileCpu, 1.3 * canvasMiB + kBaseMiB);
  }
}

// JPEG files whose header claims far more than their data holds.
TEST_F(HostilePictureTest, JpegClaimsAreRefusedCheaply) {
  // Progressive 4:4:4 over 16384 square, no scan data: its coefficients
  // alone would take 1.5 GiB, over libjpeg's memory cap. Refused at load.
  {
    std::string jpeg = WithSide(EncodeJpeg(3, true), 16384);
    const size_t sos = FindSegment(jpeg, 0xDA);
    ASSERT_NE(sos, std::string::npos);
    const size_t headerEnd =
        sos + 2 + (static_cast<uint8_t>(jpeg[sos + 2]) << 8 | static_cast<uint8_t>(jpeg[sos + 3]));
    SCOPED_TRACE("progressive 4:4:4, no data");
    WriteFile("p.jpg", jpeg.substr(0, headerEnd) + Bytes({0xFF, 0xD9}));
    const ChildRun run = RunGifconv({"p.jpg"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "*** >>> Error loading file \"p.jpg\"!\r\n");
    EXPECT_FALSE(std::filesystem::exists("p.gif"));
    ExpectCost(run, kSmallFileCpu, kBaseMiB);
  }
  // Progressive 4:2:0 over 16384 square: its coefficients fit the cap, but
  // a first scan of a few bytes cannot hold 6 million blocks.
  {
    std::string jpeg = WithSide(EncodeJpeg(3, true), 16384);
    const size_t sof = FindSegment(jpeg, 0xC2);
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 11] = 0x22;  // the first component sampled 2 x 2
    SCOPED_TRACE("progressive 4:2:0, cut off");
    WriteFile("q.jpg", jpeg.substr(0, jpeg.size() / 2));
    const ChildRun run = RunGifconv({"q.jpg"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "*** >>> Error loading file \"q.jpg\"!\r\n");
    EXPECT_FALSE(std::filesystem::exists("q.gif"));
    ExpectCost(run, kSmallFileCpu, kBaseMiB);
  }
  // Progressive gray over 16384 square, one scan repeated 990 times: each
  // would pass over 4 million blocks. Refused at load.
  {
    const std::string jpeg = WithSide(EncodeJpeg(1, true), 16384);
    const size_t first = FindSegment(jpeg, 0xDA);
    ASSERT_NE(first, std::string::npos);
    // The first scan: its header and its data up to the next marker that is
    // neither a stuffed byte nor a restart.
    size_t end = first + 2;
    for (; end + 1 < jpeg.size(); ++end) {
      const auto a = static_cast<uint8_t>(jpeg[end]), b = static_cast<uint8_t>(jpeg[end + 1]);
      if (end > first + 4 && a == 0xFF && b != 0 && (b < 0xD0 || b > 0xD7)) break;
    }
    std::string file = jpeg.substr(0, first);
    for (int i = 0; i < 990; ++i) file += jpeg.substr(first, end - first);
    file += Bytes({0xFF, 0xD9});
    SCOPED_TRACE("990 scans");
    WriteFile("s.jpg", file);
    const ChildRun run = RunGifconv({"s.jpg"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "*** >>> Error loading file \"s.jpg\"!\r\n");
    EXPECT_FALSE(std::filesystem::exists("s.gif"));
    ExpectCost(run, kSmallFileCpu, kBaseMiB);
  }
  // Baseline over 16384 square with data for a few blocks: with Huffman
  // codes every block costs at least a bit, so the file is seen to be cut
  // off from its markers and refused at load.
  {
    std::string jpeg = WithSide(EncodeJpeg(3, false), 16384);
    jpeg.resize(jpeg.size() - 2);  // no end-of-image marker
    SCOPED_TRACE("baseline, cut off");
    WriteFile("b.jpg", jpeg);
    const ChildRun run = RunGifconv({"b.jpg"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "*** >>> Error loading file \"b.jpg\"!\r\n");
    EXPECT_FALSE(std::filesystem::exists("b.gif"));
    ExpectCost(run, kSmallFileCpu, kBaseMiB);
  }
  // The same with arithmetic codes, which can say much in few bits: such a
  // large picture is decoded while loading, and the decoder stops where the
  // data ends instead of decoding 2^28 pixels of nothing.
  {
    std::string jpeg = WithSide(EncodeJpeg(3, false, true), 16384);
    jpeg.resize(jpeg.size() - 2);
    SCOPED_TRACE("baseline, arithmetic codes, cut off");
    WriteFile("a.jpg", jpeg);
    const ChildRun run = RunGifconv({"a.jpg"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "*** >>> Error loading file \"a.jpg\"!\r\n");
    EXPECT_FALSE(std::filesystem::exists("a.gif"));
    ExpectCost(run, kSmallFileCpu, kBaseMiB);
  }
  // The same at 4096 x 2048: what is left after the data (2^24 pixels at
  // most) is decoded as libjpeg fills it, and the picture is converted.
  {
    std::string jpeg = WithSize(EncodeJpeg(3, false), 4096, 2048);
    jpeg.resize(jpeg.size() - 2);
    SCOPED_TRACE("baseline 4096 x 2048, cut off");
    WriteFile("c.jpg", jpeg);
    const ChildRun run = RunGifconv({"c.jpg"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "c.jpg ==> c.gif\r\n");
    EXPECT_EQ(GifSide("c.gif", 6), 4096);
    EXPECT_EQ(GifSide("c.gif", 8), 2048);
    ExpectCost(run, kSmallFileCpu, 1.3 * 4096.0 * 2048.0 * 3 / kMiB + kBaseMiB);
  }
}

// A file of more scans than any encoder writes: the 1001st stops the
// decoding while the picture is imported, however small it is.
TEST_F(HostilePictureTest, JpegOfTooManyScansStopsTheRun) {
  const std::string jpeg = EncodeJpeg(1, true);
  const size_t first = FindSegment(jpeg, 0xDA);
  ASSERT_NE(first, std::string::npos);
  const std::string scan = jpeg.substr(first, ScanEnd(jpeg, first) - first);
  for (int scans : {1000, 1001}) {
    SCOPED_TRACE(scans);
    std::string file = jpeg.substr(0, first);
    for (int i = 0; i < scans; ++i) file += scan;
    file += Bytes({0xFF, 0xD9});
    WriteFile("n.jpg", file);
    std::filesystem::remove("n.gif");
    const ChildRun run = RunGifconv({"n.jpg"});
    EXPECT_EQ(run.code, scans > 1000 ? 1 : 0);
    EXPECT_EQ(run.out,
              scans > 1000 ? "EInvalidGraphic: JPEG error #16\r\n" : "n.jpg ==> n.gif\r\n");
    EXPECT_EQ(std::filesystem::exists("n.gif"), scans <= 1000);
    ExpectCost(run, kSmallFileCpu, kBaseMiB);
  }
}

// --- Icons ---------------------------------------------------------------------

void PutBig32(std::string& s, uint32_t v) {
  for (int shift : {24, 16, 8, 0}) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::string PngChunk(const char* type, const std::string& data) {
  const std::string body = std::string(type, 4) + data;
  std::string chunk;
  PutBig32(chunk, static_cast<uint32_t>(data.size()));
  chunk += body;
  PutBig32(chunk, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
  return chunk;
}

std::string Deflated(const std::string& data, int level = 9) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                      level),
            Z_OK);
  out.resize(size);
  return out;
}

std::string PngFile(int width, int height, int colorType, const std::string& idat,
                    const std::string& extraChunks = "", bool interlaced = false) {
  std::string header;
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header, static_cast<uint32_t>(height));
  header += Bytes({8, colorType, 0, 0, interlaced ? 1 : 0});
  return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) + extraChunks + PngChunk("IDAT", idat) +
         PngChunk("IEND", "");
}

// Deflates a stream given in pieces, for pictures too large to hold
// uncompressed.
class Deflater {
 public:
  Deflater() { EXPECT_EQ(deflateInit(&z_, 9), Z_OK); }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  void Add(std::string_view piece, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z_.avail_in = static_cast<uInt>(piece.size());
    do {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      deflate(&z_, flush);
      compressed_.append(reinterpret_cast<const char*>(out_.data()), out_.size() - z_.avail_out);
    } while (z_.avail_out == 0);
  }
  const std::string& Compressed() const { return compressed_; }

 private:
  z_stream z_{};
  std::string compressed_;
  std::vector<unsigned char> out_ = std::vector<unsigned char>(1 << 16);
};

// A side x side RGBA PNG: its left half opaque in colours that differ from
// column to column (more than 256), its right half transparent. Every row
// after the first of each pass says "as the row above", so rows compress to
// almost nothing. Interlaced, it has the seven passes of Adam7.
std::string LargeRgbaPng(int side, bool interlaced) {
  struct Pass {
    int x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                 : std::vector<Pass>{{0, 0, 1, 1}};
  Deflater deflater;
  for (const Pass& pass : passes) {
    const int width = (side - pass.x0 + pass.dx - 1) / pass.dx;
    const int height = (side - pass.y0 + pass.dy - 1) / pass.dy;
    const size_t rowBytes = 1 + 4 * static_cast<size_t>(width);
    std::string first(rowBytes, '\0');
    for (int i = 0; i < width; ++i) {
      const int x = pass.x0 + i * pass.dx;
      if (x >= side / 2) break;
      const size_t at = 1 + 4 * static_cast<size_t>(i);
      first[at] = static_cast<char>(x & 0xFF);
      first[at + 1] = static_cast<char>(200);
      first[at + 2] = static_cast<char>((x >> 4) & 0xFF);
      first[at + 3] = static_cast<char>(255);
    }
    std::string up(rowBytes, '\0');
    up[0] = 2;  // the Up filter
    for (int y = 0; y < height; ++y) deflater.Add(y == 0 ? first : up, Z_NO_FLUSH);
  }
  deflater.Add("", Z_FINISH);
  return PngFile(side, side, 6, deflater.Compressed(), "", interlaced);
}

// An icon holding the one PNG image.
std::string PngIcon(const std::string& png) {
  std::string icon;
  for (int v : {0, 1, 1}) Put16(icon, v);
  icon += Bytes({0, 0, 0, 0});
  Put16(icon, 1);
  Put16(icon, 32);
  Put32(icon, static_cast<uint32_t>(png.size()));
  Put32(icon, 6 + 16);
  return icon + png;
}

// An 8192 x 8192 RGBA image (256 MiB of pixels) from a few hundred KB, in
// an icon and as a PNG file: the image is decoded a row at a time into the
// picture drawn from it, not held whole beside it, and the mask is kept as
// bits. Interlaced, the file is decoded whole and composed in place.
TEST_F(HostilePictureTest, LargePngConvertsWithinMemoryBound) {
  constexpr int kSide = 8192;
  const std::string png = LargeRgbaPng(kSide, false);
  const double rgbaMiB = double{kSide} * kSide * 4 / kMiB;
  for (const std::string name : {"big.ico", "big.png", "interlaced.png"}) {
    SCOPED_TRACE(name);
    WriteFile(name, name == "big.ico"   ? PngIcon(png)
                    : name == "big.png" ? png
                                        : LargeRgbaPng(kSide, true));
    const std::string gif = std::filesystem::path(name).replace_extension(".gif").string();
    std::filesystem::remove(gif);
    const ChildRun run = RunGifconv({name});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, name + " ==> " + gif + "\r\n");
    EXPECT_EQ(GifSide(gif, 6), kSide);
    EXPECT_EQ(GifSide(gif, 8), kSide);
    ExpectCost(run, kAnyFileCpu, 1.3 * rgbaMiB + kBaseMiB);
    std::filesystem::remove(name);
  }
}

// Zero bytes, deflated a MiB at a time: about 1 KB for each.
std::string DeflatedZeros(size_t mebibytes) {
  const std::string zeros(1 << 20, '\0');
  Deflater deflater;
  for (size_t i = 0; i < mebibytes; ++i) deflater.Add(zeros, Z_NO_FLUSH);
  deflater.Add("", Z_FINISH);
  return deflater.Compressed();
}

// PNG files that claim far more than their bytes hold, or hold a flood of
// chunks: each is refused or converted within the bound of the picture it
// really is. A 1 x 1 gray picture carries the chunks.
TEST_F(HostilePictureTest, PngBombsAndChunkFloodsStayWithinBounds) {
  const std::string onePixel = Deflated(std::string(2, '\0'));
  std::string texts;
  for (int i = 0; i < 200000; ++i) texts += PngChunk("tEXt", "k" + std::string(1, '\0') + "v");
  std::string privateChunks;
  for (int i = 0; i < 1000000; ++i) privateChunks += PngChunk("prVt", "");
  // Text and profile chunks of 2 bytes of header, then 256 MiB deflated.
  const std::string bomb = DeflatedZeros(256);
  const std::string header = Bytes({'k', 0, 0});
  struct Case {
    const char* what;
    std::string file;
    bool converts;
  };
  const Case cases[] = {
      {"60000 square gray, 4 MiB of rows", PngFile(60000, 60000, 0, DeflatedZeros(4)), false},
      {"16384 square gray, 4 MiB of rows", PngFile(16384, 16384, 0, DeflatedZeros(4)), false},
      {"200000 tEXt chunks", PngFile(1, 1, 0, onePixel, texts), true},
      {"1000000 empty private chunks", PngFile(1, 1, 0, onePixel, privateChunks), true},
      {"zTXt of 256 MiB", PngFile(1, 1, 0, onePixel, PngChunk("zTXt", header + bomb)), true},
      {"iCCP of 256 MiB", PngFile(1, 1, 0, onePixel, PngChunk("iCCP", header + bomb)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("b.png", c.file);
    std::filesystem::remove("b.gif");
    const ChildRun run = RunGifconv({"b.png"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out,
              c.converts ? "b.png ==> b.gif\r\n" : "*** >>> Error loading file \"b.png\"!\r\n");
    EXPECT_EQ(std::filesystem::exists("b.gif"), c.converts);
    ExpectCost(run, c.file.size() <= 8192 ? kSmallFileCpu : kAnyFileCpu, kBaseMiB);
  }

  // 16384 square gray with every row there (256 MiB from 260 KB): it
  // converts, holding about the one byte a pixel it needs.
  constexpr int kSide = 16384;
  const std::string rows(static_cast<size_t>(kSide) * (kSide + 1), '\0');
  WriteFile("g.png", PngFile(kSide, kSide, 0, Deflated(rows)));
  const ChildRun run = RunGifconv({"g.png"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "g.png ==> g.gif\r\n");
  EXPECT_EQ(GifSide("g.gif", 6), kSide);
  EXPECT_EQ(GifSide("g.gif", 8), kSide);
  ExpectCost(run, kAnyFileCpu, 1.3 * double{kSide} * kSide / kMiB + kBaseMiB);
}

// --- Pictures wider or taller than a GIF holds ---------------------------------

// A BITMAPINFOHEADER of a 1-bit picture with two palette entries, and its
// rows (all 0): 65536 pixels wide cost 8 KB a row.
std::string OneBitDib(int width, int height, int storedHeight) {
  std::string s;
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(width));
  Put32(s, static_cast<uint32_t>(storedHeight));
  Put16(s, 1);
  Put16(s, 1);
  for (int i = 0; i < 6; ++i) Put32(s, 0);
  Put32(s, 0x000000);
  Put32(s, 0xFFFFFF);
  const size_t stride = (static_cast<size_t>(width) + 31) / 32 * 4;
  return s + std::string(stride * static_cast<size_t>(height), '\0');
}

std::string OneBitBmp(int width, int height) {
  const std::string dib = OneBitDib(width, height, height);
  std::string s = "BM";
  Put32(s, static_cast<uint32_t>(14 + dib.size()));
  Put32(s, 0);
  Put32(s, 14 + 40 + 8);
  return s + dib;
}

// An icon of one 1-bit image (XOR rows, then as many AND rows).
std::string OneBitIcon(int width, int height) {
  const std::string dib = OneBitDib(width, 2 * height, 2 * height);
  std::string s;
  for (int v : {0, 1, 1}) Put16(s, v);
  for (int v : {0, 0, 0, 0}) s.push_back(static_cast<char>(v));
  Put16(s, 1);
  Put16(s, 1);
  Put32(s, static_cast<uint32_t>(dib.size()));
  Put32(s, 6 + 16);
  return s + dib;
}

// A GIF stores its sides in 16 bits: a raster picture with a side past 65535
// is refused when it is imported, naming its size, rather than written cut
// modulo 65536 (65536 x 2 once came out as a 0 x 2 GIF, 65537 x 1 as 1 x 1).
// Nothing is written and the run stops.
TEST_F(HostilePictureTest, PicturesPastGifSidesAreRefused) {
  struct Case {
    const char* name;
    std::string file;
    const char* size;
  };
  const Case cases[] = {
      {"w.bmp", OneBitBmp(65536, 2), "65536 x 2"},  {"x.bmp", OneBitBmp(100000, 1), "100000 x 1"},
      {"y.bmp", OneBitBmp(65537, 1), "65537 x 1"},  {"t.bmp", OneBitBmp(2, 65536), "2 x 65536"},
      {"w.ico", OneBitIcon(65536, 1), "65536 x 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.name, c.file);
    const ChildRun run = RunGifconv({c.name});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, std::string("GIFException: Image of ") + c.size +
                           " pixels is too large for GIF: at most 65535 pixels a side\r\n");
    for (const auto& entry : std::filesystem::directory_iterator("."))
      EXPECT_NE(entry.path().extension(), ".gif") << entry.path();
    ExpectCost(run, kSmallFileCpu, kBaseMiB);
    std::filesystem::remove(c.name);
  }
  // The largest side a GIF holds still converts.
  WriteFile("m.bmp", OneBitBmp(65535, 1));
  const ChildRun run = RunGifconv({"m.bmp"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "m.bmp ==> m.gif\r\n");
  EXPECT_EQ(GifSide("m.gif", 6), 65535);
  EXPECT_EQ(GifSide("m.gif", 8), 1);
}

// A metafile has no resolution of its own: one whose placeable box is wider
// than a GIF holds is played smaller, both sides alike, as a canvas of too
// many pixels is.
TEST_F(HostilePictureTest, LongMetafileIsScaledToGifSides) {
  std::string file;
  Put32(file, 0x9AC6CDD7);
  Put16(file, 0);
  for (int v : {0, 0, 32000, 100, 12}) Put16(file, v);  // 256000 x 800 pixels
  Put32(file, 0);
  Put16(file, 0);
  for (int v : {1, 9, 0x0300}) Put16(file, v);
  Put32(file, (18 + 6) / 2);
  Put16(file, 0);
  Put32(file, 0);
  Put16(file, 0);
  file += WmfRecord(0, {});
  WriteFile("long.wmf", file);
  const ChildRun run = RunGifconv({"long.wmf"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "long.wmf ==> long.gif\r\n");
  EXPECT_EQ(GifSide("long.gif", 6), 65535);
  EXPECT_EQ(GifSide("long.gif", 8), 205);  // 800 x 65535 / 256000
  ExpectCost(run, kSmallFileCpu, 1.3 * 65535.0 * 205 * 3 / kMiB + kBaseMiB);
}

// Arithmetic codes can say much in few bits, so what their markers show is
// not what a file fills: a file of several scans over more than 2^24
// pixels needs a byte of scan data per 2^16 pixels, and refinement scans
// count eight times against the work budget.
TEST_F(HostilePictureTest, ArithmeticJpegClaimsAreRefusedCheaply) {
  auto subsampled = [](std::string jpeg) {
    const size_t sof = FindSegment(jpeg, 0xCA);
    EXPECT_NE(sof, std::string::npos);
    if (sof != std::string::npos) jpeg[sof + 11] = 0x22;  // the first component sampled 2 x 2
    return jpeg;
  };
  // Gray, 4096 square: the first (DC) scan, then 999 DC refinement scans
  // without data, each a pass over 262144 blocks.
  std::string refinements;
  {
    const std::string jpeg = WithSide(EncodeJpeg(1, true, true), 4096);
    const size_t first = FindSegment(jpeg, 0xDA);
    EXPECT_NE(first, std::string::npos);
    refinements = jpeg.substr(0, ScanEnd(jpeg, first));
    for (int i = 0; i < 999; ++i) refinements += Bytes({0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0, 0x10});
    refinements += Bytes({0xFF, 0xD9});
  }
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"progressive 16384 square, 4:2:0, no data",
       subsampled(WithoutData(WithSide(EncodeJpeg(3, true, true), 16384)))},
      {"progressive 13000 square, 4:4:4, no data",
       WithoutData(WithSide(EncodeJpeg(3, true, true), 13000))},
      {"sequential 16384 square, no data",
       WithoutData(WithSide(EncodeJpeg(3, false, true), 16384))},
      {"progressive 4096 square, 999 refinement scans", refinements},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("r.jpg", c.file);
    std::filesystem::remove("r.gif");
    const ChildRun run = RunGifconv({"r.jpg"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "*** >>> Error loading file \"r.jpg\"!\r\n");
    EXPECT_FALSE(std::filesystem::exists("r.gif"));
    ExpectCost(run, kSmallFileCpu, kBaseMiB);
  }
}

// A 3 GB file of zeros under each reader's extension is refused from its
// first bytes, without reading the rest.
TEST_F(HostilePictureTest, SignatureIsCheckedBeforeTheFileIsRead) {
  for (const char* name : {"z.jpg", "z.wmf", "z.bmp", "z.ico", "z.gif"}) {
    SCOPED_TRACE(name);
    {
      const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, int64_t{3} << 30), 0);
      ::close(fd);
    }
    const bool gif = std::string(name).ends_with(".gif");
    const ChildRun run = gif ? RunGifconv({name, "-BMP"}) : RunGifconv({name});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, gif ? "*** >>> Error loading file z.gif\r\n"
                           : "*** >>> Error loading file \"" + std::string(name) + "\"!\r\n");
    const std::string stem = std::filesystem::path(name).stem().string();
    EXPECT_FALSE(std::filesystem::exists(stem + (gif ? ".bmp" : ".gif")));
    ExpectCost(run, kSmallFileCpu, kBaseMiB);
    std::filesystem::remove(name);
  }
}

}  // namespace
}  // namespace gifconv
