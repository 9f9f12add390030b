// The command line's leading "--" options: they are taken off the argument
// list before the driver sees it, so every invocation without them keeps its
// meaning. A file whose name starts with "--" is reached as "./--name".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "color/settings.h"
#include "frontend/raster_output.h"
#include "lzw/encoder_choice.h"
#include "picture/graphic.h"
#include "platform/console.h"

namespace gifconv {

// What the options choose; the defaults are the converter's fixed behaviour.
struct CommandOptions {
  // Colour reduction of pictures of more than 8 bits per pixel.
  gifengine::color::TPaletteChoice palette = gifengine::color::pcCube216;
  // How an optimised palette is fitted: the options ask for the refined fit,
  // which the engine's own default leaves off.
  gifengine::color::TColorFit colorFit = gifengine::color::cfRefined;
  // Colours of --palette=optimized: 2 to this power (the document's
  // QuantizeBits).
  int32_t reductionBits = 8;
  gifengine::color::TDiffusionKind dither = gifengine::color::dkNearest;
  // The document's EncoderChoice.
  gifengine::lzw::TEncoderChoice encoder = gifengine::lzw::ecLZW;
  // GIF to JPEG compression quality, 1 to 100.
  int jpegQuality = gifengine::codec::kDefaultJpegQuality;
  // What partly transparent PNG pixels are composed over, and what a
  // transparent frame shows in BMP and JPEG output of --frames (0x00BBGGRR).
  gifengine::picture::TColor background = 0x00FFFFFF;
  // GIF input: every frame as a viewer shows it, each in a file of its own
  // (name-001.bmp, ...), instead of the first frame.
  bool frames = false;
  // Files converted at once in a wildcard run; 0 means one per core.
  unsigned jobs = 0;

  // --- Animations (frontend/animation_modes.h) ---
  // --optimize: rewrite GIFs smaller with the same pictures.
  bool optimize = false;
  // --animate: one GIF from the listed pictures.
  bool animate = false;
  // --delay: hundredths of a second each picture of --animate stays.
  uint16_t delay = 10;
  // --loop: loop count of --animate (0 for ever).
  uint16_t loops = 0;
  // --frame-palettes: with --animate, an optimised palette per picture
  // rather than one fitted to all of them.
  bool framePalettes = false;
  // --output: the file --animate writes.
  std::string output = "animation.gif";
};

struct ParsedCommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  CommandOptions options;
  // The program's path followed by every argument after the options.
  std::vector<std::string> args;
  // For Action::Error: the one line to write.
  std::string error;
};

// Takes the leading arguments that start with "--" (after args[0], the
// program's path) as options, in order; the first other argument and
// everything after it are left as they are. The first bad option ends the
// parse with its error line.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// One line per option, for --help (after the usage text).
void PrintOptionHelp(gifengine::platform::TextSink& out);

// "gifconv <version>".
std::string VersionLine();

// The smallest number of reduction bits whose power of two holds `colors`.
int32_t ReductionBitsFor(int colors);

}  // namespace gifconv
