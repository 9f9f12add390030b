#include "frontend/driver.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "frontend/enumeration.h"
#include "frontend/options.h"
#include "frontend/picture_registry.h"
#include "frontend/raster_output.h"
#include "gif/gif_image.h"
#include "platform/filesystem.h"

namespace gifconv {

namespace {

// The enumeration stores names only while its count is below this, so at most
// FileListLimit - 1 files are converted per run.
constexpr int64_t kFileListLimit = 1024;

enum class Direction { ToGif, FromGif };

// Characters 2 to 4 of the upper-cased text: "-bmp" and "/BMPX" both give
// "BMP", and an extension ".jpeg" gives "JPE". The first character is skipped
// whatever it is.
std::string FormatToken(const std::string& text) {
  if (text.size() < 2) return {};
  return platform::AsciiUpper(text.substr(1, 3));
}

// The text before the first dot (not the last one).
std::string StripExtension(const std::string& text) {
  return text.substr(0, text.find('.'));
}

void PrintUsage(platform::TextSink& out, const std::string& programPath) {
  const std::string p = StripExtension(platform::ExtractFileName(programPath));
  out.WriteLine();
  out.WriteLine();
  out.WriteLine("Usage:");
  out.WriteLine("To convert from GIF to JPG or BMP:");
  out.WriteLine("   " + p + "  GifFile -Fmt [-F] ");
  out.WriteLine("        (with -Fmt=[BMP or -JPG], -F: Force overwrite )");
  out.WriteLine("          Example: " + p + " image1.gif -BMP");
  out.WriteLine("                   " + p + " *.gif -BMP");
  out.WriteLine();
  out.WriteLine("To convert from other formats to GIF file:");
  out.WriteLine("   " + p + "  OtherFormatFile.Ext  [-F]");
  out.WriteLine("         (with Ext=BMP,JPG,ICO,or WMF, -F: Force overwrite)");
  out.WriteLine("          Example: " + p + " image1.bmp");
  out.WriteLine("                   " + p + " *.bmp -F");
}

void WriteAlreadyExists(platform::TextSink& out, const std::string& outputName) {
  out.WriteLine("Output file " + outputName +
                " already exists.  Use \"-F\"  to force overwriting.");
}

// A picture file to GIF. Only the load is guarded: an error while importing
// the picture or writing the GIF stops the run.
void ConvertToGif(const std::string& inputName, bool forceOverwrite, const CommandOptions& options,
                  platform::TextSink& out) {
  std::unique_ptr<TPicture> picture;
  try {
    picture = LoadPicture(inputName);
  } catch (const std::exception&) {
    out.WriteLine("*** >>> Error loading file \"" + inputName + "\"!");
    return;
  }
  // The import runs before the overwrite test, so it happens even when the
  // output is then refused.
  gifengine::TGIFImage document;
  // The import reads the reduction settings and the save the encoder choice;
  // without options they are the document's own defaults.
  document.ReductionChoice = options.palette;
  document.QuantizeBits = options.reductionBits;
  document.DitherChoice = options.dither;
  document.ColorFit = options.colorFit;
  document.EncoderChoice = options.encoder;
  document.CopyFrom(picture->Graphic());
  const std::string outputName =
      platform::ChangeFileExt(platform::ExtractFileName(inputName), ".gif");
  if (platform::FileExists(outputName) && !forceOverwrite) {
    WriteAlreadyExists(out, outputName);
    return;
  }
  document.SaveToNamedFile(outputName);
  out.WriteLine(inputName + " ==> " + outputName);
}

// Whether the document has a picture to write: a first frame with pixels
// (not a run of extensions alone, nor a frame that took the size of an empty
// screen) on a screen that is not empty either (0 x N).
bool HasImage(const gifengine::TGIFImage& document) {
  return !document.IsEmpty() && document.ScreenWidth() > 0 && document.ScreenHeight() > 0 &&
         !document.FrameList().FrameAt(0)->IsEmpty();
}

// A GIF file to BMP or JPEG; outputFormat is "BMP" or "JPG".
void ConvertFromGif(const std::string& inputName, const std::string& outputFormat,
                    bool forceOverwrite, const CommandOptions& options, platform::TextSink& out) {
  const std::string outputName = platform::ChangeFileExt(platform::ExtractFileName(inputName),
                                                         "." + platform::AsciiLower(outputFormat));
  gifengine::TGIFImage document;
  try {
    document.LoadFromNamedFile(inputName);
  } catch (const std::exception&) {
    out.WriteLine("*** >>> Error loading file " + inputName);
    return;
  }
  if (platform::FileExists(outputName) && !forceOverwrite) {
    WriteAlreadyExists(out, outputName);
    return;
  }
  // The bitmap belongs to the document and goes with it. A GIF without any
  // image to show has none: that stops the run like any other failure after
  // loading, before an output file is created, rather than writing an empty
  // file and reporting it converted.
  if (!HasImage(document)) {
    throw platform::EInvalidGraphic("GIF file has no image: " + inputName);
  }
  platform::TBitmap* bitmap = document.FirstFrameBitmap();
  if (bitmap == nullptr || bitmap->IsEmpty()) {
    throw platform::EInvalidGraphic("GIF file has no image: " + inputName);
  }
  if (outputFormat == "BMP") {
    SaveBitmapAsBmp(*bitmap, outputName);
  } else {
    SaveBitmapAsJpeg(*bitmap, outputName, options.jpegQuality);
  }
  out.WriteLine(inputName + " ==> " + outputName);
}

}  // namespace

int RunConverter(const std::vector<std::string>& commandLine, platform::TextSink& out) {
  // The leading "--" options go first; what remains follows the rules below
  // exactly as if they had never been there.
  const ParsedCommandLine parsed = ParseCommandLine(commandLine);
  const std::vector<std::string>& args = parsed.args;
  switch (parsed.action) {
    case ParsedCommandLine::Action::Error:
      out.WriteLine(parsed.error);
      return 1;
    case ParsedCommandLine::Action::Help:
      PrintUsage(out, args.empty() ? std::string() : args[0]);
      PrintOptionHelp(out);
      return 0;
    case ParsedCommandLine::Action::Version:
      out.WriteLine(VersionLine());
      return 0;
    case ParsedCommandLine::Action::Run:
      break;
  }
  const CommandOptions& options = parsed.options;

  const std::string programPath = args.empty() ? std::string() : args[0];
  const size_t argCount = args.empty() ? 0 : args.size() - 1;  // without the program's path
  auto arg = [&](size_t index) -> const std::string& { return args[index]; };

  // The listing comes first, before anything is validated; without an
  // argument the pattern is empty and nothing is listed.
  std::vector<std::string> fileList;
  int64_t fileCount = 0;
  {
    const std::string first = argCount >= 1 ? arg(1) : std::string();
    ScanDirectory(platform::ExtractFileName(first), platform::ExtractFileDir(first), kFileListLimit,
                  false, fileList, fileCount);
  }

  if (argCount == 0) {
    PrintUsage(out, programPath);
    return 1;
  }

  std::string inputName = arg(1);
  if (!platform::FileExists(inputName)) {
    out.WriteLine("*** ERROR: Input File " + inputName + " doesnot exist!");
    return 1;
  }

  bool forceOverwrite = false;
  const std::string inputFormat = FormatToken(platform::ExtractFileExt(arg(1)));
  std::string outputFormat;
  Direction direction;
  if (inputFormat == "GIF") {
    direction = Direction::FromGif;
    if (argCount < 2) {
      PrintUsage(out, programPath);
      return 1;
    }
    outputFormat = FormatToken(arg(2));
    if (outputFormat != "BMP" && outputFormat != "JPG") {
      out.WriteLine("*** >>>   ERROR: Output format \"" + outputFormat +
                    "\" is not supported for output.");
      out.WriteLine();
      PrintUsage(out, programPath);
      return 1;
    }
  } else if (inputFormat == "BMP" || inputFormat == "JPG" || inputFormat == "ICO" ||
             inputFormat == "WMF") {
    direction = Direction::ToGif;
  } else {
    out.WriteLine("*** ERROR:Input format \"" + inputFormat + "\" is not supported.");
    PrintUsage(out, programPath);
    return 1;
  }

  // The force flag is looked for in one exact place only, and case-sensitively;
  // anything else there is ignored.
  if (direction == Direction::ToGif) {
    forceOverwrite = argCount == 2 && arg(2) == "-F";
  } else {
    forceOverwrite = argCount == 3 && arg(3) == "-F";
  }

  // Every listed file is taken to be of the format the first argument names.
  for (const std::string& listed : fileList) {
    inputName = listed;
    if (direction == Direction::ToGif) {
      ConvertToGif(inputName, forceOverwrite, options, out);
    } else {
      ConvertFromGif(inputName, outputFormat, forceOverwrite, options, out);
    }
  }

  const int64_t leftOut = fileCount - static_cast<int64_t>(fileList.size());
  if (leftOut > 0) {
    out.WriteLine("*** " + std::to_string(leftOut) +
                  " more matching files were not converted (at most " +
                  std::to_string(kFileListLimit - 1) + " are converted per run).");
  }
  return 0;
}

}  // namespace gifconv
