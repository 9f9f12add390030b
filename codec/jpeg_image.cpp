#include "codec/jpeg_image.h"

#include <array>
#include <cstring>
#include <new>

#include "codec/bitmap_image.h"
#include "codec/canvas.h"
#include "codec/jpeg_error.h"
#include "platform/exceptions.h"
//
#include <jerror.h>

namespace platform {

namespace {

constexpr int kQuantizedColors = 236;
// Real progressive files have a dozen scans; a hostile one can repeat tiny
// scans over a large picture, each costing a pass over every block.
constexpr int kMaxScans = 1000;
// libjpeg's own memory (a progressive picture keeps every coefficient)
// stops here with "Backing store not supported" rather than growing on.
constexpr long kMaxLibraryMemory = 1L << 30;

// Every function that runs between a setjmp and a possible longjmp is kept
// free of locals with destructors: the jump skips their frames.

struct HeaderInfo {
  int Width = 0;
  int Height = 0;
  bool Gray = false;
  bool Progressive = false;
};

void ReadHeaderSteps(j_decompress_ptr cinfo, const uint8_t* data, size_t size, HeaderInfo* info) {
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  info->Width = static_cast<int>(cinfo->image_width);
  info->Height = static_cast<int>(cinfo->image_height);
  info->Gray = cinfo->jpeg_color_space == JCS_GRAYSCALE;
  info->Progressive = jpeg_has_multiple_scans(cinfo) != FALSE;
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
  std::unique_ptr<uint8_t[]> Pixels;   // rows top first
  std::unique_ptr<uint8_t[]> CmykRow;  // one row of 4-byte pixels before conversion
  bool Cmyk = false;
  bool AdobeInverted = false;
  std::array<TRGBQuad, 256> Table{};
  int TableCount = 0;
};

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
  CheckBitmapSize(width, height);
  job->Width = width;
  job->Height = height;
  job->BitCount = bitCount;
  job->Stride = static_cast<size_t>(DIBRowBytes(width, bitCount));
  job->PixelBytes = job->Stride * static_cast<size_t>(height);
  job->Pixels = AllocatePixelBlock(job->PixelBytes);
  // Padding, and rows a cut-off stream never reaches, read as 0.
  std::memset(job->Pixels.get(), 0, job->PixelBytes);
  if (cmykRow) job->CmykRow = AllocatePixelBlock(4 * static_cast<size_t>(width));
}

void BuildTable(j_decompress_ptr cinfo, DecodeJob* job) {
  const int count = std::min(cinfo->actual_number_of_colors, 256);
  const int components = cinfo->out_color_components;
  for (int i = 0; i < count; ++i) {
    TRGBQuad& q = job->Table[static_cast<size_t>(i)];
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
  while (cinfo->output_scanline < cinfo->output_height) {
    uint8_t* target = job->Pixels.get() + job->Stride * cinfo->output_scanline;
    JSAMPROW row = convertCmyk ? job->CmykRow.get() : target;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
    if (convertCmyk) {
      for (int x = 0; x < job->Width; ++x)
        CmykToBgr(job->CmykRow.get() + 4 * x, job->AdobeInverted, target + 3 * x);
    }
  }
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

void TJPEGImage::Assign(const TPersistent* source) {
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
      bitmap_ = std::make_unique<TBitmap>();
      bitmap_->Assign(other->bitmap_.get());
      decodedWith_ = other->decodedWith_;
    }
    NotifyChange();
    return;
  }
  TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TPersistent* destination) const {
  if (auto* bitmap = dynamic_cast<TBitmap*>(destination)) {
    bitmap->Assign(&Bitmap());
    return;
  }
  TGraphic::AssignTo(destination);
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  const int64_t remaining = stream.Size() - stream.Position();
  std::vector<uint8_t> data;
  if (remaining > 0) {
    try {
      data.resize(static_cast<size_t>(remaining));
    } catch (const std::bad_alloc&) {
      RaiseOutOfMemory();
    }
    data.resize(stream.Read(data.data(), data.size()));
  }
  HeaderInfo info;
  if (!data.empty()) {
    Decompressor d;
    if (const int code = ReadHeader(&d.cinfo, &d.errors, data.data(), data.size(), &info);
        code != 0)
      RaiseJpegError(code);
    // Refused here, before anything the size of the picture is allocated.
    CheckBitmapSize(info.Width, info.Height);
  }
  data_ = std::move(data);
  width_ = info.Width;
  height_ = info.Height;
  bitmap_.reset();
  if (!data_.empty()) {
    Grayscale = info.Gray;
    ProgressiveEncoding = info.Progressive;
  }
  NotifyChange();
}

void TJPEGImage::SaveToStream(TStream& stream) {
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
  auto bitmap = std::make_unique<TBitmap>();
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
    TDIBDescription description;
    description.Width = job.Width;
    description.Height = job.Height;
    description.BottomUp = false;
    description.Layout = LayoutOfFormat(job.BitCount == 8 ? pf8bit : pf24bit);
    description.ColorTable =
        std::span<const TRGBQuad>(job.Table.data(), static_cast<size_t>(job.TableCount));
    bitmap->AdoptDIB(description, std::move(job.Pixels), job.PixelBytes);
  }
  bitmap_ = std::move(bitmap);
  decodedWith_ = settings;
}

const TBitmap& TJPEGImage::Bitmap() const {
  DIBNeeded();
  return *bitmap_;
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) const {
  if (IsEmpty()) return;
  canvas.StretchDraw(rect, Bitmap());
}

}  // namespace platform
