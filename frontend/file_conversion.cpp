#include "frontend/file_conversion.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/jpeg_image.h"
#include "codec/png_image.h"
#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "frontend/output_formats.h"
#include "frontend/picture_registry.h"
#include "frontend/raster_output.h"
#include "gif/compositor.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "platform/buffers.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"

namespace gifconv {

namespace {

std::string AlreadyExistsLine(const std::string& outputName) {
  return "Output file " + outputName + " already exists.  Use \"-F\"  to force overwriting.";
}

bool KeepsExistingOutput(const TConversion& conversion, const std::string& outputName) {
  return !conversion.forceOverwrite && gifengine::platform::FileExists(outputName);
}

// Opens the output's temporary file, lets `write` fill it and writes it out.
// Nothing is synced here: the publish queue syncs a group of replacements at
// once.
template <class Write>
std::unique_ptr<gifengine::platform::TSafeFileStream> WriteOutput(const std::string& outputName,
                                                                  Write&& write) {
  auto stream = std::make_unique<gifengine::platform::TSafeFileStream>(outputName);
  write(*stream);
  stream->CompleteUnsynced();
  return stream;
}

// A picture file to GIF. Only the load is guarded: an error while importing
// the picture or writing the GIF stops the run.
void PrepareToGif(TPreparedFile& file, bool skipExisting, const TConversion& conversion) {
  std::unique_ptr<TPicture> picture;
  try {
    picture = LoadPicture(file.inputName);
  } catch (const std::exception&) {
    file.loadFailed = true;
    return;
  }
  if (auto* png = dynamic_cast<gifengine::codec::TPNGImage*>(picture->Graphic()))
    png->Background = conversion.options.background;
  // The import runs before the overwrite test, so it happens even when the
  // output is then refused.
  gifengine::gif::TGIFImage document;
  // The import reads the reduction settings and the save the encoder choice;
  // without options they are the document's own defaults.
  const CommandOptions& options = conversion.options;
  document.ReductionChoice = options.palette;
  document.QuantizeBits = options.reductionBits;
  document.DitherChoice = options.dither;
  document.ColorFit = options.colorFit;
  document.EncoderChoice = options.encoder;
  try {
    // A bitmap read from its file is ours alone: its rows can go as they
    // are reduced, instead of the whole picture staying beside the indices.
    // A JPEG's decoded rows are taken over the same way: the bitmap shares
    // them, the picture (compressed bytes and its own hold on the rows) goes,
    // and each row is freed once reduced, so the picture's pixels and the
    // frame's indices are never held whole at once.
    auto* jpeg = dynamic_cast<gifengine::codec::TJPEGImage*>(picture->Graphic());
    if (auto* bitmap = dynamic_cast<gifengine::picture::TBitmap*>(picture->Graphic())) {
      document.CopyFromUsingUp(*bitmap);
    } else if (jpeg != nullptr && !jpeg->IsEmpty()) {
      gifengine::picture::TBitmap decoded;
      decoded.Assign(jpeg);
      picture.reset();
      document.CopyFromUsingUp(decoded);
    } else {
      document.CopyFrom(picture->Graphic());
    }
  } catch (...) {
    file.errorBeforeTest = std::current_exception();
    return;
  }
  // The document has what it needs (sharing any rows it can): the picture
  // goes before the GIF is written, which needs memory of its own.
  picture.reset();
  if (skipExisting && KeepsExistingOutput(conversion, file.outputName)) {
    file.writeSkipped = true;
    return;
  }
  try {
    file.output = WriteOutput(file.outputName, [&](gifengine::platform::TStream& stream) {
      document.SaveToStream(stream);
    });
  } catch (...) {
    file.errorAfterTest = std::current_exception();
  }
}

// Whether the document has a bitmap to write. Only two GIFs have none: one
// without frames, and one whose first frame takes the screen's size without
// having pixels (its rendering is none). Every other first frame is laid on a
// screen-sized bitmap, white where it draws nothing, and that bitmap is
// written even when the screen is empty (the headers of a BMP, no JPEG bytes).
bool HasImage(const gifengine::gif::TGIFImage& document) {
  if (document.IsEmpty()) return false;
  const gifengine::frame::TGIFSubImage& frame = *document.FrameList().FrameAt(0);
  const bool screenSized =
      frame.Width() == document.ScreenWidth() && frame.Height() == document.ScreenHeight();
  return !(screenSized && frame.IsEmpty());
}

// A GIF file to BMP or JPEG.
void PrepareFromGif(TPreparedFile& file, bool skipExisting, const TConversion& conversion) {
  gifengine::gif::TGIFImage document;
  try {
    document.LoadFromNamedFile(file.inputName);
  } catch (const std::exception&) {
    file.loadFailed = true;
    return;
  }
  if (skipExisting && KeepsExistingOutput(conversion, file.outputName)) {
    file.writeSkipped = true;
    return;
  }
  try {
    // The bitmap belongs to the document and goes with it. A GIF without
    // one stops the run like any other failure after loading, before an
    // output file is created.
    gifengine::picture::TBitmap* bitmap =
        HasImage(document) ? document.FirstFrameBitmap() : nullptr;
    if (bitmap == nullptr) {
      throw gifengine::platform::EInvalidGraphic("GIF file has no image: " + file.inputName);
    }
    TOutputImage image;
    image.bitmap = bitmap;
    // The bitmap is the first frame's own rendering when it has a colour
    // table; its transparent index then means what it meant in the GIF.
    const gifengine::frame::TGIFSubImage& first = *document.FrameList().FrameAt(0);
    if (bitmap->BitsPerPixel() <= 8 && first.IsTransparent && first.ControlExtension != nullptr)
      image.transparentIndex = first.ControlExtension->TransparentIndex();
    const OutputFormat& format = *FindOutputFormat(conversion.outputFormat);
    file.output = WriteOutput(file.outputName, [&](gifengine::platform::TStream& stream) {
      format.write(image, stream, conversion.options);
    });
  } catch (...) {
    file.errorAfterTest = std::current_exception();
  }
}

// --frames: only the load runs here; Finish writes the frames one after the
// other, each with its own overwrite test, so no more than one temporary file
// is open at a time whatever the frame count.
void PrepareFrames(TPreparedFile& file) {
  auto document = std::make_unique<gifengine::gif::TGIFImage>();
  try {
    document->LoadFromNamedFile(file.inputName);
  } catch (const std::exception&) {
    file.loadFailed = true;
    return;
  }
  file.document = std::move(document);
}

// Composes each frame and writes it; the lines as for single outputs.
void FinishFrames(const TConversion& conversion, TPreparedFile& file, TPublishQueue& queue) {
  gifengine::gif::TGIFImage& document = *file.document;
  const int count = gifengine::gif::TGIFCompositor::ShownFrameCount(document);
  if (count == 0)
    throw gifengine::platform::EInvalidGraphic("GIF file has no image: " + file.inputName);
  const OutputFormat& format = *FindOutputFormat(conversion.outputFormat);
  gifengine::gif::TGIFCompositor compositor(document);
  std::vector<uint8_t> rgba;
  for (int i = 0; i < count; ++i) {
    const std::string outputName = FrameOutputName(conversion, file.inputName, i, count);
    if (KeepsExistingOutput(conversion, outputName) ||
        (!conversion.forceOverwrite && queue.Holds(outputName))) {
      queue.AddLine(AlreadyExistsLine(outputName));
      continue;
    }
    compositor.ComposeFrame(i);
    const size_t stride = static_cast<size_t>(compositor.Width()) * 4;
    gifengine::platform::Allocating(
        [&] { rgba.resize(stride * static_cast<size_t>(compositor.Height())); });
    compositor.CopyTo(rgba.data(), stride, gifengine::gif::TPixelOrder::Rgba);
    TOutputImage image;
    image.width = compositor.Width();
    image.height = compositor.Height();
    image.rgba = rgba;
    auto stream = WriteOutput(outputName, [&](gifengine::platform::TStream& stream) {
      format.write(image, stream, conversion.options);
    });
    queue.AddOutput(std::move(stream), outputName, file.inputName + " ==> " + outputName);
  }
}

TPreparedFile Prepare(const TConversion& conversion, const std::string& inputName,
                      bool skipExisting) {
  TPreparedFile file;
  file.inputName = inputName;
  file.outputName = OutputNameFor(conversion, inputName);
  try {
    if (conversion.direction == Direction::ToGif) {
      PrepareToGif(file, skipExisting, conversion);
    } else if (conversion.options.frames) {
      PrepareFrames(file);
    } else {
      PrepareFromGif(file, skipExisting, conversion);
    }
  } catch (...) {
    // Whatever escaped the steps above (a failed allocation of a name, say)
    // stops the run when this file's turn comes.
    file.errorBeforeTest = std::current_exception();
  }
  return file;
}

}  // namespace

std::string OutputNameFor(const TConversion& conversion, const std::string& inputName) {
  std::string extension = ".gif";
  if (conversion.direction == Direction::FromGif) {
    const OutputFormat* format = FindOutputFormat(conversion.outputFormat);
    extension = format != nullptr ? std::string(format->extension)
                                  : "." + gifengine::platform::AsciiLower(conversion.outputFormat);
  }
  return gifengine::platform::ChangeFileExt(gifengine::platform::ExtractFileName(inputName),
                                            extension);
}

std::string FrameOutputName(const TConversion& conversion, const std::string& inputName, int index,
                            int frameCount) {
  const OutputFormat* format = FindOutputFormat(conversion.outputFormat);
  const std::string extension = format != nullptr ? std::string(format->extension) : std::string();
  std::string number = std::to_string(index + 1);
  const size_t digits = std::max<size_t>(3, std::to_string(frameCount).size());
  number.insert(0, digits - std::min(digits, number.size()), '0');
  return gifengine::platform::ChangeFileExt(gifengine::platform::ExtractFileName(inputName), "") +
         "-" + number + extension;
}

TPreparedFile PrepareFile(const TConversion& conversion, const std::string& inputName) {
  return Prepare(conversion, inputName, true);
}

void FinishFile(const TConversion& conversion, TPreparedFile& file, TPublishQueue& queue) {
  if (file.loadFailed) {
    if (conversion.direction == Direction::ToGif) {
      queue.AddLine("*** >>> Error loading file \"" + file.inputName + "\"!");
    } else {
      queue.AddLine("*** >>> Error loading file " + file.inputName);
    }
    return;
  }
  if (file.errorBeforeTest) std::rethrow_exception(file.errorBeforeTest);
  if (file.document) {
    FinishFrames(conversion, file, queue);
    return;
  }
  // An output still held by the queue exists as far as this file is
  // concerned: it is put in place before this file's line.
  if (!conversion.forceOverwrite && queue.Holds(file.outputName)) {
    queue.AddLine(AlreadyExistsLine(file.outputName));
    return;
  }
  if (KeepsExistingOutput(conversion, file.outputName)) {
    queue.AddLine(AlreadyExistsLine(file.outputName));
    return;
  }
  if (file.writeSkipped) {
    // The output that was there when the file was prepared has gone since:
    // do the work now, as the plain sequence would have, with the folder as
    // the files before this one leave it.
    queue.Flush();
    file = Prepare(conversion, file.inputName, false);
    FinishFile(conversion, file, queue);
    return;
  }
  if (file.errorAfterTest) std::rethrow_exception(file.errorAfterTest);
  queue.AddOutput(std::move(file.output), file.outputName,
                  file.inputName + " ==> " + file.outputName);
}

}  // namespace gifconv
