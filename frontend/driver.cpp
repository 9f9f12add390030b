#include "frontend/driver.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "frontend/animation_modes.h"
#include "frontend/enumeration.h"
#include "frontend/file_conversion.h"
#include "frontend/options.h"
#include "frontend/ordered_batch.h"
#include "frontend/output_formats.h"
#include "frontend/publish_queue.h"
#include "platform/filesystem.h"

namespace gifconv {

namespace {

// The enumeration stores names only while its count is below this, so at most
// FileListLimit - 1 files are converted per run.
constexpr int64_t kFileListLimit = 1024;

// Characters 2 to 4 of the upper-cased text: "-bmp" and "/BMPX" both give
// "BMP", and an extension ".jpeg" gives "JPE". The first character is skipped
// whatever it is.
std::string FormatToken(const std::string& text) {
  if (text.size() < 2) return {};
  return gifengine::platform::AsciiUpper(text.substr(1, 3));
}

// The text before the first dot (not the last one).
std::string StripExtension(const std::string& text) {
  return text.substr(0, text.find('.'));
}

void PrintUsage(gifengine::platform::TextSink& out, const std::string& programPath) {
  const std::string p = StripExtension(gifengine::platform::ExtractFileName(programPath));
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

// An item must wait for the files before it to be finished when it may be
// one of their outputs: its name is one that an earlier file writes (the
// outputs land in the current directory; comparing the bare names without
// regard to case errs on the safe side), or it is a symbolic link, which
// could lead anywhere.
std::vector<char> ItemsThatWait(const TConversion& conversion,
                                const std::vector<std::string>& fileList) {
  std::vector<char> waits(fileList.size(), 0);
  std::unordered_set<std::string> outputs;
  for (size_t i = 0; i < fileList.size(); ++i) {
    struct stat st {};
    waits[i] = outputs.contains(gifengine::platform::AsciiLower(
                   gifengine::platform::ExtractFileName(fileList[i]))) ||
               (::lstat(fileList[i].c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    outputs.insert(gifengine::platform::AsciiLower(OutputNameFor(conversion, fileList[i])));
  }
  return waits;
}

}  // namespace

int RunConverter(const std::vector<std::string>& commandLine, gifengine::platform::TextSink& out,
                 unsigned jobs) {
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
  if (options.optimize) return RunOptimize(args, options, out);
  if (options.animate) return RunAnimate(args, options, out);

  if (options.jobs != 0) jobs = options.jobs;
  const std::string programPath = args.empty() ? std::string() : args[0];
  const size_t argCount = args.empty() ? 0 : args.size() - 1;  // without the program's path
  auto arg = [&](size_t index) -> const std::string& { return args[index]; };

  // The listing comes first, before anything is validated; without an
  // argument the pattern is empty and nothing is listed.
  std::vector<std::string> fileList;
  int64_t fileCount = 0;
  {
    const std::string first = argCount >= 1 ? arg(1) : std::string();
    ScanDirectory(gifengine::platform::ExtractFileName(first),
                  gifengine::platform::ExtractFileDir(first), kFileListLimit, false, fileList,
                  fileCount);
  }

  if (argCount == 0) {
    PrintUsage(out, programPath);
    return 1;
  }

  std::string inputName = arg(1);
  if (!gifengine::platform::FileExists(inputName)) {
    out.WriteLine("*** ERROR: Input File " + inputName + " doesnot exist!");
    return 1;
  }

  TConversion conversion;
  conversion.options = options;
  const std::string inputFormat = FormatToken(gifengine::platform::ExtractFileExt(arg(1)));
  std::string& outputFormat = conversion.outputFormat;
  Direction& direction = conversion.direction;
  if (inputFormat == "GIF") {
    direction = Direction::FromGif;
    if (argCount < 2) {
      PrintUsage(out, programPath);
      return 1;
    }
    outputFormat = FormatToken(arg(2));
    if (FindOutputFormat(outputFormat) == nullptr) {
      out.WriteLine("*** >>>   ERROR: Output format \"" + outputFormat +
                    "\" is not supported for output.");
      out.WriteLine();
      PrintUsage(out, programPath);
      return 1;
    }
  } else if (inputFormat == "BMP" || inputFormat == "JPG" || inputFormat == "JPE" ||
             inputFormat == "ICO" || inputFormat == "WMF" || inputFormat == "PNG") {
    direction = Direction::ToGif;
  } else {
    out.WriteLine("*** ERROR:Input format \"" + inputFormat + "\" is not supported.");
    PrintUsage(out, programPath);
    return 1;
  }

  // The force flag is looked for in one exact place only, and case-sensitively;
  // anything else there is ignored.
  if (direction == Direction::ToGif) {
    conversion.forceOverwrite = argCount == 2 && arg(2) == "-F";
  } else {
    conversion.forceOverwrite = argCount == 3 && arg(3) == "-F";
  }

  // Every listed file is taken to be of the format the first argument names.
  // The files are worked on side by side, but finished one after the other
  // in list order: the lines, the overwrite decisions and the error that
  // ends a run are those of converting them one at a time.
  std::vector<TPreparedFile> prepared(fileList.size());
  const std::vector<char> waits = ItemsThatWait(conversion, fileList);
  // The outputs go in place in groups, each group synced once (see
  // frontend/publish_queue.h). A file that reads what earlier files may
  // have written finds the folder as they leave it: the group is put in
  // place before it is prepared. An error that stops the run comes after
  // the files before it are in place and reported.
  TPublishQueue queue(out);
  TBatchSteps steps;
  steps.Prepare = [&](size_t i) { prepared[i] = PrepareFile(conversion, fileList[i]); };
  steps.Finish = [&](size_t i) {
    FinishFile(conversion, prepared[i], queue);
    prepared[i] = TPreparedFile();  // releases what the file held
    if (i + 1 < fileList.size() && waits[i + 1] != 0) queue.Flush();
  };
  // --frames writes while finishing, in list order, so its files are never
  // read and written side by side.
  steps.WaitsForEarlier = [&](size_t i) { return waits[i] != 0 || options.frames; };
  try {
    RunOrderedBatch(fileList.size(), jobs, steps);
  } catch (...) {
    queue.Flush();
    throw;
  }
  queue.Flush();

  const int64_t leftOut = fileCount - static_cast<int64_t>(fileList.size());
  if (leftOut > 0) {
    out.WriteLine("*** " + std::to_string(leftOut) +
                  " more matching files were not converted (at most " +
                  std::to_string(kFileListLimit - 1) + " are converted per run).");
  }
  return 0;
}

}  // namespace gifconv
