#include "codec/jpeg_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>

#include "codec/jpeg_error.h"
#include "picture/bitmap_image.h"
#include "picture/canvas.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
//
#include <jerror.h>

namespace gifengine::codec {

namespace {

constexpr int kQuantizedColors = 236;
// Real progressive files have a dozen scans; a hostile one can repeat tiny
// scans over a large picture, each costing a pass over every block.
constexpr int kMaxScans = 1000;
// libjpeg's own memory (a progressive picture keeps every coefficient)
// stops here with "Backing store not supported" rather than growing on. A
// file whose coefficients alone would pass it is refused when it is loaded.
constexpr long kMaxLibraryMemory = 1L << 30;
// A scan passes over every block of its components, and a few hundred
// bytes of scan headers can repeat that over a large picture. The blocks all
// scans of a file cover together are limited to this: some twenty times what
// the usual progressive scripts need for the largest picture.
constexpr int64_t kMaxScanWork = int64_t{1} << 28;
// A file whose data ends early shows what its data reaches, and the rows
// below take the colour libjpeg gives a block without data. A file whose
// data cannot fill even 1/64 of a picture of more than this many pixels is
// refused when loaded: a few bytes claiming a huge picture are a bomb, not
// a cut-off photo.
constexpr int64_t kMaxUnbackedPixels = int64_t{1} << 24;
constexpr double kMinBackedShare = 1.0 / 64;
// Arithmetic codes can say "nothing here" for a block in far less than a
// bit, so the markers of such a file do not show how much of its picture it
// fills. A file of several scans keeps every coefficient and passes over
// them all before the first row comes out, so it cannot be stopped where its
// data ends; nor can a file of one scan whose data ends at a marker, which
// the decoder reads on as zeros without a word. Over kMaxUnbackedPixels an
// arithmetic-coded file needs a byte of scan data per this many pixels (4 KB
// for 16384 x 16384): a photo has thousands of times that, a header
// claiming a huge picture with no data has none.
constexpr int64_t kPixelsPerArithmeticByte = int64_t{1} << 16;
// An arithmetic decoder spends far more on a block of a refinement scan
// than a Huffman one, which reads a bit or less for it when nothing is
// coded: each such block counts this many times against kMaxScanWork.
constexpr int64_t kArithmeticRefinementWeight = 8;

// Every function that runs between a setjmp and a possible longjmp is kept
// free of locals with destructors: the jump skips their frames.

constexpr int kMaxComponents = MAX_COMPONENTS;
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;

struct HeaderInfo {
  int Width = 0;
  int Height = 0;
  bool Gray = false;
  bool Progressive = false;
  bool Arithmetic = false;
  // What the frame header says of each component: its identifier and its
  // blocks, padded to whole MCUs as libjpeg keeps them.
  int Components = 0;
  std::array<int, kMaxComponents> ComponentId{};
  std::array<int64_t, kMaxComponents> Blocks{};
};

int64_t RoundUp(int64_t value, int64_t step) {
  return step <= 0 ? value : (value + step - 1) / step * step;
}

void ReadHeaderSteps(j_decompress_ptr cinfo, const uint8_t* data, size_t size, HeaderInfo* info) {
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  info->Width = static_cast<int>(cinfo->image_width);
  info->Height = static_cast<int>(cinfo->image_height);
  info->Gray = cinfo->jpeg_color_space == JCS_GRAYSCALE;
  info->Progressive = jpeg_has_multiple_scans(cinfo) != FALSE;
  info->Arithmetic = cinfo->arith_code != FALSE;
  info->Components = std::min(cinfo->num_components, kMaxComponents);
  for (int ci = 0; ci < info->Components; ++ci) {
    const jpeg_component_info& c = cinfo->comp_info[ci];
    info->ComponentId[static_cast<size_t>(ci)] = c.component_id;
    info->Blocks[static_cast<size_t>(ci)] =
        RoundUp(c.width_in_blocks, c.h_samp_factor) * RoundUp(c.height_in_blocks, c.v_samp_factor);
  }
}

// The memory libjpeg needs to keep every coefficient of a file of several
// scans: one block of 64 16-bit values per block of each component.
int64_t CoefficientBytes(const HeaderInfo& info) {
  if (!info.Progressive) return 0;
  int64_t blocks = 0;
  for (int ci = 0; ci < info.Components; ++ci) blocks += info.Blocks[static_cast<size_t>(ci)];
  return blocks * static_cast<int64_t>(sizeof(JBLOCK));
}

// What the scans of a file ask for, counted from its markers without
// decoding: each scan header names its components, and the entropy-coded
// data after it runs up to the next marker that is neither a stuffed byte
// nor a restart marker.
struct ScanSummary {
  // Blocks that all scans pass over together.
  int64_t Work = 0;
  // The largest share of the picture that no data can fill. With Huffman
  // codes every block of a scan that carries DC values costs at least one
  // bit, so such a scan of n bytes fills at most 8n blocks; a component
  // without such a scan gets none.
  double Unbacked = 0;
  // Bytes of entropy-coded data in all scans together.
  int64_t DataBytes = 0;
};

ScanSummary SummarizeScans(std::span<const uint8_t> data, const HeaderInfo& info) {
  ScanSummary summary;
  std::array<bool, kMaxComponents> dcSeen{};
  size_t pos = 2;  // after the start-of-image marker
  while (pos + 1 < data.size() && summary.Work <= kMaxScanWork) {
    if (data[pos] != 0xFF) {
      ++pos;  // bytes between segments are skipped, as libjpeg does
      continue;
    }
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {
      ++pos;  // fill byte
      continue;
    }
    pos += 2;
    if (marker == kEoi) break;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (pos + 2 > data.size()) break;
    const size_t length = platform::GetBE16(&data[pos]);
    if (length < 2 || pos + length > data.size()) break;
    if (marker != 0xDA) {
      pos += length;
      continue;
    }
    const size_t count = length >= 3 ? data[pos + 2] : 0;
    const bool complete = count > 0 && length == 6 + 2 * count;
    // Spectral start 0 and no earlier pass: the scan carries DC values.
    const bool carriesDc =
        complete && data[pos + 3 + 2 * count] == 0 && (data[pos + 5 + 2 * count] >> 4) == 0;
    const bool refines = complete && (data[pos + 5 + 2 * count] >> 4) != 0;
    int64_t blocks = 0;
    for (size_t i = 0; i < count && 3 + 2 * i < length; ++i) {
      const int id = data[pos + 3 + 2 * i];
      for (int ci = 0; ci < info.Components; ++ci) {
        if (info.ComponentId[static_cast<size_t>(ci)] == id) {
          blocks += info.Blocks[static_cast<size_t>(ci)];
          if (carriesDc) dcSeen[static_cast<size_t>(ci)] = true;
          break;
        }
      }
    }
    summary.Work += info.Arithmetic && refines ? kArithmeticRefinementWeight * blocks : blocks;
    pos += length;
    const size_t begin = pos;
    while (pos + 1 < data.size()) {
      if (data[pos] == 0xFF && data[pos + 1] != 0x00 &&
          !(data[pos + 1] >= 0xD0 && data[pos + 1] <= 0xD7))
        break;
      ++pos;
    }
    if (pos + 1 >= data.size()) pos = data.size();  // the data runs to the end of the file
    summary.DataBytes += static_cast<int64_t>(pos - begin);
    if (carriesDc && blocks > 0) {
      const int64_t filled = 8 * static_cast<int64_t>(pos - begin);
      summary.Unbacked = std::max(
          summary.Unbacked, static_cast<double>(std::max<int64_t>(0, blocks - filled)) / blocks);
    }
  }
  for (int ci = 0; ci < info.Components; ++ci)
    if (!dcSeen[static_cast<size_t>(ci)]) summary.Unbacked = 1;
  return summary;
}

// 0, or libjpeg's message code of the error.
int ReadHeader(jpeg_decompress_struct* cinfo, TJpegErrorManager* errors, const uint8_t* data,
               size_t size, HeaderInfo* info) {
  if (setjmp(errors->jump) != 0) return errors->code != 0 ? errors->code : -1;
  ReadHeaderSteps(cinfo, data, size, info);
  return 0;
}

// What a decode needs and what it delivers. The buffers are owned here, in
// the caller's frame, so a jump out of libjpeg leaves nothing behind.
struct DecodeJob {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  bool Grayscale = false;
  bool EightBit = false;
  bool Fast = false;
  bool Smoothing = true;
  unsigned ScaleDenominator = 1;
  jpeg_progress_mgr Progress{};

  int Width = 0;
  int Height = 0;
  int BitCount = 24;
  size_t Stride = 0;
  size_t PixelBytes = 0;
  platform::PixelBlock Pixels;   // rows top first
  platform::PixelBlock CmykRow;  // one row of 4-byte pixels before conversion
  bool Cmyk = false;
  bool AdobeInverted = false;
  std::array<picture::TRGBQuad, 256> Table{};
  int TableCount = 0;
  bool DataEnded = false;  // libjpeg found the data cut off
};

// Warnings are dropped, but the one that says the data ended is noted.
void NoteMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  ++cinfo->err->num_warnings;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF)
    static_cast<DecodeJob*>(cinfo->client_data)->DataEnded = true;
}

void LimitScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

uint8_t Mul255(unsigned a, unsigned b) {
  return static_cast<uint8_t>((a * b + 127) / 255);
}

// One CMYK pixel as blue, green, red. Adobe's files store the inks
// inverted (255 = no ink), which is what the product wants.
void CmykToBgr(const uint8_t* cmyk, bool inverted, uint8_t* bgr) {
  const unsigned c = inverted ? cmyk[0] : 255u - cmyk[0];
  const unsigned m = inverted ? cmyk[1] : 255u - cmyk[1];
  const unsigned y = inverted ? cmyk[2] : 255u - cmyk[2];
  const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
  bgr[0] = Mul255(y, k);
  bgr[1] = Mul255(m, k);
  bgr[2] = Mul255(c, k);
}

// Runs outside libjpeg: may throw, never jumps.
void AllocateOutput(DecodeJob* job, int width, int height, int bitCount, bool cmykRow) {
  picture::CheckBitmapSize(width, height);
  job->Width = width;
  job->Height = height;
  job->BitCount = bitCount;
  job->Stride = static_cast<size_t>(picture::DIBRowBytes(width, bitCount));
  job->PixelBytes = job->Stride * static_cast<size_t>(height);
  // Not filled: each row is written as it is decoded (its padding set to
  // 0), and rows never reached are cleared at the end, so memory the data
  // never reaches is not touched ahead of it.
  job->Pixels = picture::AllocatePixelBlock(job->PixelBytes);
  if (cmykRow) job->CmykRow = picture::AllocatePixelBlock(4 * static_cast<size_t>(width));
}

void BuildTable(j_decompress_ptr cinfo, DecodeJob* job) {
  const int count = std::min(cinfo->actual_number_of_colors, 256);
  const int components = cinfo->out_color_components;
  for (int i = 0; i < count; ++i) {
    picture::TRGBQuad& q = job->Table[static_cast<size_t>(i)];
    auto at = [&](int c) { return static_cast<uint8_t>(cinfo->colormap[c][i]); };
    if (components == 1) {
      q = {at(0), at(0), at(0), 0};
    } else if (components == 4) {
      const uint8_t cmyk[4] = {at(0), at(1), at(2), at(3)};
      uint8_t bgr[3];
      CmykToBgr(cmyk, job->AdobeInverted, bgr);
      q = {bgr[0], bgr[1], bgr[2], 0};
    } else {
      q = {at(2), at(1), at(0), 0};  // the quantizer's map is red, green, blue
    }
  }
  job->TableCount = count;
}

void DecodeSteps(j_decompress_ptr cinfo, DecodeJob* job) {
  jpeg_create_decompress(cinfo);
  cinfo->client_data = job;
  cinfo->err->emit_message = NoteMessage;
  cinfo->mem->max_memory_to_use = kMaxLibraryMemory;
  job->Progress.progress_monitor = LimitScans;
  cinfo->progress = &job->Progress;
  jpeg_mem_src(cinfo, job->Data, static_cast<unsigned long>(job->Size));
  jpeg_read_header(cinfo, TRUE);

  cinfo->scale_num = 1;
  cinfo->scale_denom = job->ScaleDenominator;
  cinfo->do_block_smoothing = job->Smoothing ? TRUE : FALSE;
  job->Cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  job->AdobeInverted = cinfo->saw_Adobe_marker != FALSE;
  if (job->Grayscale) {
    cinfo->out_color_space = JCS_GRAYSCALE;
  } else if (job->Cmyk) {
    cinfo->out_color_space = JCS_CMYK;
  }
  // A gray file decodes gray by default.
  const bool gray = cinfo->out_color_space == JCS_GRAYSCALE;
  const bool quantize = job->EightBit || gray;
  if (!gray && !job->Cmyk) cinfo->out_color_space = quantize ? JCS_RGB : JCS_EXT_BGR;
  if (quantize) {
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = kQuantizedColors;
  }
  if (job->Fast) {
    cinfo->dct_method = JDCT_IFAST;
    cinfo->two_pass_quantize = FALSE;
    cinfo->dither_mode = JDITHER_ORDERED;
  }
  jpeg_calc_output_dimensions(cinfo);
  const bool convertCmyk = job->Cmyk && !quantize;
  AllocateOutput(job, static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height),
                 quantize ? 8 : 24, convertCmyk);

  jpeg_start_decompress(cinfo);
  if (quantize) BuildTable(cinfo, job);
  // A file of several scans has read all its data by now: a cut-off one
  // lacks detail everywhere, not rows. In a file of one scan, the rows after
  // its data ends are blocks without coefficients, all of one colour: once
  // the decoder has put out two whole rows of such blocks past the one
  // where the data ended (the second is clear of the upsampler's look at its
  // neighbours), its last row stands for all the rows still to come.
  // (A two-pass colour quantizer has decoded every row before the first
  // one comes out: then nothing is left to save.)
  const bool rowsFollowData = jpeg_has_multiple_scans(cinfo) == FALSE && !job->DataEnded;
  const JDIMENSION groupRows = static_cast<JDIMENSION>(cinfo->max_v_samp_factor) *
                               static_cast<JDIMENSION>(cinfo->min_DCT_scaled_size);
  JDIMENSION fillFrom = cinfo->output_height;
  const size_t rowBytes = static_cast<size_t>(job->Width) * static_cast<size_t>(job->BitCount / 8);
  while (cinfo->output_scanline < std::min(cinfo->output_height, fillFrom)) {
    const JDIMENSION y = cinfo->output_scanline;
    uint8_t* target = job->Pixels.get() + job->Stride * y;
    JSAMPROW row = convertCmyk ? job->CmykRow.get() : target;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
    std::memset(target + rowBytes, 0, job->Stride - rowBytes);
    if (convertCmyk) {
      for (int x = 0; x < job->Width; ++x)
        CmykToBgr(job->CmykRow.get() + 4 * x, job->AdobeInverted, target + 3 * x);
    }
    if (job->DataEnded && rowsFollowData && fillFrom == cinfo->output_height && groupRows > 0) {
      // Arithmetic codes can say much in few bits, so only now is a file
      // seen to hold a tiny share of a huge picture (Huffman-coded ones are
      // refused when loaded): it stops as libjpeg reports a premature end.
      const int64_t left = static_cast<int64_t>(cinfo->output_height - y) * job->Width;
      if (left > kMaxUnbackedPixels &&
          static_cast<double>(y) < kMinBackedShare * cinfo->output_height)
        ERREXIT(cinfo, JWRN_JPEG_EOF);
      fillFrom = (y / groupRows + 3) * groupRows;
    }
  }
  const JDIMENSION decoded = cinfo->output_scanline;
  if (decoded < cinfo->output_height && decoded >= fillFrom && decoded > 0) {
    const uint8_t* last = job->Pixels.get() + job->Stride * (decoded - 1);
    for (JDIMENSION y = decoded; y < cinfo->output_height; ++y)
      std::memcpy(job->Pixels.get() + job->Stride * y, last, job->Stride);
    // libjpeg is left where it stopped: finishing would decode every row.
    return;
  }
  // Rows a stream that stopped short never reached read as 0.
  const size_t reached = job->Stride * cinfo->output_scanline;
  std::memset(job->Pixels.get() + reached, 0, job->PixelBytes - reached);
  jpeg_finish_decompress(cinfo);
}

int Decode(jpeg_decompress_struct* cinfo, TJpegErrorManager* errors, DecodeJob* job) {
  if (setjmp(errors->jump) != 0) return errors->code != 0 ? errors->code : -1;
  DecodeSteps(cinfo, job);
  return 0;
}

// A decompressor that is destroyed on every way out.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  TJpegErrorManager errors;
  Decompressor() { cinfo.err = InitJpegErrorManager(errors); }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

unsigned ScaleDenominator(TJPEGScale scale) {
  return 1u << static_cast<unsigned>(scale);
}

int ScaledSide(int side, TJPEGScale scale) {
  const unsigned d = ScaleDenominator(scale);
  return static_cast<int>((static_cast<unsigned>(side) + d - 1) / d);
}

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(const picture::TPersistent* source) {
  if (source == this) return;
  if (source == nullptr) {
    data_.clear();
    width_ = height_ = 0;
    bitmap_.reset();
    NotifyChange();
    return;
  }
  if (const auto* other = dynamic_cast<const TJPEGImage*>(source)) {
    data_ = other->data_;
    width_ = other->width_;
    height_ = other->height_;
    CompressionQuality = other->CompressionQuality;
    Grayscale = other->Grayscale;
    ProgressiveEncoding = other->ProgressiveEncoding;
    Performance = other->Performance;
    PixelFormat = other->PixelFormat;
    ProgressiveDisplay = other->ProgressiveDisplay;
    Scale = other->Scale;
    Smoothing = other->Smoothing;
    bitmap_.reset();
    if (other->bitmap_) {
      bitmap_ = std::make_unique<picture::TBitmap>();
      bitmap_->Assign(other->bitmap_.get());
      decodedWith_ = other->decodedWith_;
    }
    NotifyChange();
    return;
  }
  picture::TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(picture::TPersistent* destination) const {
  if (auto* bitmap = dynamic_cast<picture::TBitmap*>(destination)) {
    bitmap->Assign(&Bitmap());
    return;
  }
  picture::TGraphic::AssignTo(destination);
}

void TJPEGImage::LoadFromStream(platform::TStream& stream) {
  const int64_t remaining = stream.Size() - stream.Position();
  std::vector<uint8_t> data;
  if (remaining > 0) {
    // The start-of-image marker first: a file that is no JPEG is refused as
    // libjpeg would refuse it, before the rest of it is read.
    std::array<uint8_t, 2> soi{};
    const size_t got = stream.Read(soi.data(), std::min<int64_t>(remaining, 2));
    if (got < 2 || soi[0] != 0xFF || soi[1] != kSoi) RaiseJpegError(JERR_NO_SOI);
    try {
      data.resize(static_cast<size_t>(remaining));
    } catch (const std::bad_alloc&) {
      platform::RaiseOutOfMemory();
    } catch (const std::length_error&) {
      platform::RaiseOutOfMemory();
    }
    data[0] = soi[0];
    data[1] = soi[1];
    data.resize(2 + stream.Read(data.data() + 2, data.size() - 2));
  }
  HeaderInfo info;
  if (!data.empty()) {
    Decompressor d;
    if (const int code = ReadHeader(&d.cinfo, &d.errors, data.data(), data.size(), &info);
        code != 0)
      RaiseJpegError(code);
    // Refused here, before anything the size of the picture is allocated:
    // the picture, the coefficients a file of several scans keeps, and the
    // passes its scans make over them.
    picture::CheckBitmapSize(info.Width, info.Height);
    const ScanSummary scans = SummarizeScans(data, info);
    if (CoefficientBytes(info) > kMaxLibraryMemory || scans.Work > kMaxScanWork)
      throw platform::EInvalidGraphicOperation("Image exceeds maximum size");
    // A Huffman-coded file whose data is a tiny share of a large picture is
    // refused as libjpeg reports a premature end, before anything is decoded.
    const double pixels = static_cast<double>(info.Width) * info.Height;
    if (!info.Arithmetic && scans.Unbacked * pixels > static_cast<double>(kMaxUnbackedPixels) &&
        1 - scans.Unbacked < kMinBackedShare)
      RaiseJpegError(JWRN_JPEG_EOF);
    if (info.Arithmetic && pixels > static_cast<double>(kMaxUnbackedPixels) &&
        static_cast<double>(scans.DataBytes) * kPixelsPerArithmeticByte < pixels)
      RaiseJpegError(JWRN_JPEG_EOF);
  }
  data_ = std::move(data);
  width_ = info.Width;
  height_ = info.Height;
  bitmap_.reset();
  if (!data_.empty()) {
    Grayscale = info.Gray;
    ProgressiveEncoding = info.Progressive;
    // Arithmetic codes can fill a large picture from few bytes, so whether
    // such a file is a tiny share of its picture shows only in decoding: it
    // is decoded now (the picture is kept for whoever draws it), and a bomb
    // is refused while loading.
    if (info.Arithmetic && !info.Progressive &&
        static_cast<double>(info.Width) * info.Height > static_cast<double>(kMaxUnbackedPixels)) {
      try {
        DIBNeeded();
      } catch (...) {
        data_.clear();
        width_ = height_ = 0;
        throw;
      }
    }
  }
  NotifyChange();
}

void TJPEGImage::SaveToStream(platform::TStream& stream) {
  if (!data_.empty()) stream.Write(data_.data(), data_.size());
}

int TJPEGImage::Width() const {
  return ScaledSide(width_, Scale);
}
int TJPEGImage::Height() const {
  return ScaledSide(height_, Scale);
}

void TJPEGImage::DIBNeeded() const {
  const DecodeSettings settings = CurrentSettings();
  if (bitmap_ && decodedWith_ == settings) return;
  auto bitmap = std::make_unique<picture::TBitmap>();
  if (!data_.empty()) {
    DecodeJob job;
    job.Data = data_.data();
    job.Size = data_.size();
    job.Grayscale = Grayscale;
    job.EightBit = PixelFormat == jf8Bit;
    job.Fast = Performance == jpBestSpeed;
    job.Smoothing = Smoothing;
    job.ScaleDenominator = ScaleDenominator(Scale);
    {
      Decompressor d;
      if (const int code = Decode(&d.cinfo, &d.errors, &job); code != 0) RaiseJpegError(code);
    }
    picture::TDIBDescription description;
    description.Width = job.Width;
    description.Height = job.Height;
    description.BottomUp = false;
    description.Layout =
        picture::LayoutOfFormat(job.BitCount == 8 ? picture::pf8bit : picture::pf24bit);
    description.ColorTable =
        std::span<const picture::TRGBQuad>(job.Table.data(), static_cast<size_t>(job.TableCount));
    bitmap->AdoptDIB(description, std::move(job.Pixels), job.PixelBytes);
  }
  bitmap_ = std::move(bitmap);
  decodedWith_ = settings;
}

const picture::TBitmap& TJPEGImage::Bitmap() const {
  DIBNeeded();
  return *bitmap_;
}

void TJPEGImage::Draw(picture::TCanvas& canvas, const picture::TRect& rect) const {
  if (IsEmpty()) return;
  canvas.StretchDraw(rect, Bitmap());
}

}  // namespace gifengine::codec
