// The conversion of one listed file, in two steps: Prepare does the work
// (load, convert, write the output to a temporary file) and may run on any
// thread; Finish tests whether the output exists and hands the file's line
// and output to the publish queue, or raises the error that stops the run. A run
// that finishes its files in list order shows what the plain sequence
// load, test, write, report would show.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "frontend/options.h"
#include "frontend/publish_queue.h"
#include "gif/gif_image.h"
#include "platform/console.h"
#include "platform/stream.h"

namespace gifconv {

enum class Direction { ToGif, FromGif };

struct TConversion {
  Direction direction = Direction::ToGif;
  std::string outputFormat;  // a token of OutputFormats(), from a GIF
  bool forceOverwrite = false;
  CommandOptions options;  // the leading "--" options
};

// The name the output of `inputName` gets: its file-name part with the
// extension of the output format, so always in the current directory.
std::string OutputNameFor(const TConversion& conversion, const std::string& inputName);

struct TPreparedFile {
  std::string inputName;
  std::string outputName;
  bool loadFailed = false;
  // Raised whatever the existence test says (the to-GIF import runs before
  // it).
  std::exception_ptr errorBeforeTest;
  // Raised only when the output is to be written.
  std::exception_ptr errorAfterTest;
  // The output existed when the file was prepared and was not to be
  // replaced, so nothing was written.
  bool writeSkipped = false;
  std::unique_ptr<gifengine::platform::TSafeFileStream> output;  // written, not in place
  // --frames: the loaded document, whose frames Finish writes one by one.
  std::unique_ptr<gifengine::gif::TGIFImage> document;
};

// The name of frame `index` (from 0) of `frameCount` under --frames: the
// input's file name without its extension, "-", the frame's number from 1
// with as many digits as the count needs (at least 3), the format's
// extension.
std::string FrameOutputName(const TConversion& conversion, const std::string& inputName, int index,
                            int frameCount);

// Never raises: every error is kept in the result for Finish.
TPreparedFile PrepareFile(const TConversion& conversion, const std::string& inputName);

// Hands the file's line and output to `queue`, which puts them out in list
// order, or raises its error. Runs in list order, after the earlier files
// are finished; an output the queue holds counts as existing.
void FinishFile(const TConversion& conversion, TPreparedFile& file, TPublishQueue& queue);

}  // namespace gifconv
