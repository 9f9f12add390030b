/*
 * Turns the leading "--" options of a command line into a ParsedCommandLine, and supplies the
 * version line and the option part of the help text. ParseCommandLine splits each option at its
 * "=", hands the value to a small parser or a name table, and stores the outcome in
 * CommandOptions; a parser that finds nothing makes it return at once with a finished error line.
 * Rules that tie options to each other wait until the whole list is read. Parsing prints nothing
 * and raises no error of its own: the caller learns the result from the action and the error text.
 * The help draws its palette, dither and format names from tables, while defaults and most ranges
 * are typed into its text.
 */
#include "frontend/options.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "color/color_reduction.h"
#include "color/dithering.h"
#include "frontend/output_formats.h"

namespace gifconv {

namespace {

// The palette and dither names are the engine's own tables' (one row per
// palette method, one per dither kernel), so a method or kernel is named in
// one place.
struct EncoderName {
  // NameList and FindNamed are templates that read a member spelled exactly Name, so this row has
  // to match the engine's tables in that spelling.
  std::string_view Name;
  gifengine::lzw::TEncoderChoice Choice;
};
// The size must equal the number of rows. A larger one would still compile, but the extra row
// would have an empty name, and "--encoder=" would then match it instead of being refused.
constexpr std::array<EncoderName, 2> kEncoders{{
    {"lzw", gifengine::lzw::ecLZW},
    {"rle", gifengine::lzw::ecRunLength},
}};

// A run converts at most this many files, so more jobs could never be busy.
constexpr unsigned kMaxJobs = 1023;

// The names of a table, in its order, comma separated.
template <typename Table>
std::string NameList(const Table& table) {
  std::string list;
  for (const auto& entry : table) {
    // The separator goes in front of each entry after the first, so the list neither starts nor
    // ends with one: "lzw, rle".
    if (!list.empty()) list += ", ";
    list += entry.Name;
  }
  return list;
}

// The row of that name, or none.
template <typename Table>
auto FindNamed(const Table& table, std::string_view name) -> decltype(&*std::begin(table)) {
  // The entry must be taken by reference, because its address is returned. The pointer leads into
  // the caller's table, so the caller keeps that table in a variable for as long as it uses the
  // row.
  for (const auto& entry : table) {
    // The comparison is exact and case-sensitive: "LZW" finds nothing. With two rows of one name
    // the first would win.
    if (entry.Name == name) return &entry;
  }
  return nullptr;
}

// Plain decimal digits within [low, high]; no sign, blanks or suffix.
std::optional<unsigned> ParseNumber(std::string_view text, unsigned low, unsigned high) {
  // Nine digits are at most 999999999, which fits a 32-bit unsigned, so the loop below cannot
  // overflow and the range test sees the true value. Leading zeros count towards the nine: "007"
  // is read as 7, but "0000000007" is refused.
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// "#RRGGBB" (hexadecimal digits of either case) as 0x00BBGGRR.
std::optional<gifengine::picture::TColor> ParseColor(std::string_view text) {
  // The length is tested first, so reading text[0] is valid even for an empty value. It also fixes
  // six digits, or 24 bits, for the loop.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint32_t rgb = 0;
  for (char c : text.substr(1)) {
    uint32_t digit = 0;
    // For the letters, setting bit 0x20 folds upper case onto lower case, so 'B' (0x42) becomes
    // 'b' (0x62) and gives 11.
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    rgb = rgb << 4 | digit;
  }
  // Swaps the outer two bytes and leaves green in place: "#FF8000" is read as 0xFF8000 and
  // returned as 0x0080FF, with red in the lowest byte.
  return (rgb >> 16) | (rgb & 0x00FF00) | (rgb & 0xFF) << 16;
}

std::string ErrorLine(const std::string& text) {
  return "*** ERROR: " + text;
}

// An empty value covers both "--colors" and "--colors=", since the parser passes an empty view for
// either; both give "*** ERROR: Missing value for --colors= (expected 2 to 256)".
std::string InvalidValue(std::string_view option, std::string_view value,
                         const std::string& expected) {
  if (value.empty()) {
    return ErrorLine("Missing value for " + std::string(option) + "= (expected " + expected + ")");
  }
  return ErrorLine("Invalid value for " + std::string(option) + ": " + std::string(value) +
                   " (expected " + expected + ")");
}

}  // namespace

// Finds the smallest number of bits whose power of two holds the colours, stopping at 8: 2 gives
// 1, 3 gives 2, 100 gives 7 (128 colours) and 256 gives 8. A count of 1 or less gives 0, which the
// parser's lower limit of 2 keeps out.
int32_t ReductionBitsFor(int colors) {
  int32_t bits = 0;
  while (bits < 8 && (1 << bits) < colors) ++bits;
  return bits;
}

std::string VersionLine() {
  return std::string("gifconv ") + GIFCONV_VERSION;
}

// Walks the options from left to right and stops at the first error. A valued option given twice
// keeps its last value, while flags just stay set. On success parsed.args holds the program name
// and the operands; an error returns before that list is filled.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  // Skips the program name. With no arguments at all it stays 0, so the copy at the end starts at
  // begin() and adds nothing.
  size_t next = args.empty() ? 0 : 1;
  bool colorsGiven = false;
  // Replaces an action already set by --help or --version, so a later bad option is reported
  // instead of the help being shown.
  auto fail = [&](std::string line) {
    parsed.action = ParsedCommandLine::Action::Error;
    parsed.error = std::move(line);
    return parsed;
  };
  // The first argument without "--" ends the options, so "-F" or a file name does too, and a "--"
  // option after it is passed on as an operand.
  for (; next < args.size() && args[next].starts_with("--"); ++next) {
    // This view and those cut from it point into args, which is not changed here; a value that
    // must outlive the call is copied into a string.
    const std::string_view arg = args[next];
    if (arg == "--") {
      ++next;  // the end of the options: what follows is taken as it stands
      break;
    }
    // Only the first "=" splits: "--output=a=b.gif" gives the value "a=b.gif". Without one, find
    // returns npos and substr takes the whole argument as the option.
    const size_t equals = arg.find('=');
    const std::string_view option = arg.substr(0, equals);
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view value = hasValue ? arg.substr(equals + 1) : std::string_view();
    CommandOptions& options = parsed.options;

    if (option == "--help" || option == "--version") {
      // Tests for the "=" itself rather than for an empty value, so "--help=" is refused as well.
      if (hasValue) return fail(ErrorLine("Option " + std::string(option) + " takes no value"));
      // The first of the two wins; later options are still checked.
      if (parsed.action == ParsedCommandLine::Action::Run) {
        parsed.action = option == "--help" ? ParsedCommandLine::Action::Help
                                           : ParsedCommandLine::Action::Version;
      }
    } else if (option == "--palette") {
      const auto palettes = gifengine::color::NamedPaletteMethods();
      const auto* found = FindNamed(palettes, value);
      if (found == nullptr) return fail(InvalidValue(option, value, NameList(palettes)));
      options.palette = found->Choice;
    } else if (option == "--colors") {
      const auto count = ParseNumber(value, 2, 256);
      if (!count) return fail(InvalidValue(option, value, "2 to 256"));
      options.reductionBits = ReductionBitsFor(static_cast<int>(*count));
      // Only noted here, because the --palette it depends on may still follow.
      colorsGiven = true;
    } else if (option == "--dither") {
      const auto kernels = gifengine::color::DitherKernels();
      const auto* found = FindNamed(kernels, value);
      if (found == nullptr) return fail(InvalidValue(option, value, NameList(kernels)));
      options.dither = found->Kind;
    } else if (option == "--encoder") {
      const auto* found = FindNamed(kEncoders, value);
      if (found == nullptr) return fail(InvalidValue(option, value, NameList(kEncoders)));
      options.encoder = found->Choice;
    } else if (option == "--jpeg-quality") {
      const auto quality = ParseNumber(value, 1, 100);
      if (!quality) return fail(InvalidValue(option, value, "1 to 100"));
      options.jpegQuality = static_cast<int>(*quality);
    } else if (option == "--frames") {
      if (hasValue) return fail(ErrorLine("Option --frames takes no value"));
      options.frames = true;
    } else if (option == "--background") {
      const auto color = ParseColor(value);
      if (!color) return fail(InvalidValue(option, value, "#RRGGBB"));
      options.background = *color;
    } else if (option == "--jobs") {
      const auto jobs = ParseNumber(value, 1, kMaxJobs);
      if (!jobs) return fail(InvalidValue(option, value, "1 to " + std::to_string(kMaxJobs)));
      options.jobs = *jobs;
    } else if (option == "--optimize" || option == "--animate") {
      // Animations: their own block, apart from the conversions' options.
      if (hasValue) return fail(ErrorLine("Option " + std::string(option) + " takes no value"));
      (option == "--optimize" ? options.optimize : options.animate) = true;
      // Tested after the flag is set, so the pair is refused in either order while repeating one
      // of them is accepted.
      if (options.optimize && options.animate) {
        return fail(ErrorLine("Options --optimize and --animate cannot be combined"));
      }
    } else if (option == "--frame-palettes") {
      if (hasValue) return fail(ErrorLine("Option --frame-palettes takes no value"));
      options.framePalettes = true;
    } else if (option == "--delay") {
      const auto delay = ParseNumber(value, 0, 65535);
      if (!delay) return fail(InvalidValue(option, value, "0 to 65535 hundredths"));
      // The upper limit of 65535 is the largest uint16_t, so the cast loses nothing; --loop relies
      // on the same limit.
      options.delay = static_cast<uint16_t>(*delay);
    } else if (option == "--loop") {
      const auto loops = ParseNumber(value, 0, 65535);
      if (!loops) return fail(InvalidValue(option, value, "0 (for ever) to 65535"));
      options.loops = static_cast<uint16_t>(*loops);
    } else if (option == "--output") {
      // The suffix is case-sensitive, so "x.GIF" is refused. The size test turns away a bare
      // ".gif", which leaves "a.gif" as the shortest kind of name accepted.
      if (!value.ends_with(".gif") || value.size() <= 4) {
        return fail(InvalidValue(option, value, "a name ending in .gif"));
      }
      options.output = std::string(value);
    } else {
      return fail(ErrorLine("Unknown option " + std::string(option)));
    }
  }
  // The colour count only means something to the optimised palette; saying
  // so beats silently ignoring it.
  if (colorsGiven && parsed.options.palette != gifengine::color::pcOptimized) {
    return fail(ErrorLine("Option --colors needs --palette=optimized"));
  }
  // Like the --colors rule above, these checks follow the loop, so the order of the options does
  // not matter. They also apply when --help or --version was given.
  const CommandOptions& chosen = parsed.options;
  const CommandOptions defaults;
  // Compares values with a default-constructed CommandOptions instead of tracking which options
  // were seen, so an option that spells out its default passes without --animate.
  if (!chosen.animate && (chosen.delay != defaults.delay || chosen.loops != defaults.loops ||
                          chosen.output != defaults.output)) {
    return fail(ErrorLine("Options --delay, --loop and --output need --animate"));
  }
  if (chosen.framePalettes && !chosen.animate) {
    return fail(ErrorLine("Option --frame-palettes needs --animate"));
  }
  if (!args.empty()) parsed.args.push_back(args[0]);
  // Here next is the first operand, or args.size() when none is left, even if "--" came last. For
  // example gifconv --jobs=4 a.gif -PNG leaves gifconv, a.gif, -PNG, so later code can index the
  // list as if no options had been given.
  parsed.args.insert(parsed.args.end(), args.begin() + static_cast<std::ptrdiff_t>(next),
                     args.end());
  return parsed;
}

// A new palette method, dither kernel or output format shows up here by itself. A new encoder, a
// changed default or a changed range other than the --jobs limit has to be edited in the text by
// hand.
void PrintOptionHelp(gifengine::platform::TextSink& out) {
  out.WriteLine();
  out.WriteLine(
      "Options (before the input name; -- ends them: -- --x.gif or ./--x.gif is the file "
      "--x.gif):");
  out.WriteLine("   --help                 this text");
  out.WriteLine("   --version              the program's name and version");
  out.WriteLine("   --palette=NAME         palette for pictures of more than 8 bits per pixel: " +
                NameList(gifengine::color::NamedPaletteMethods()) + " (default cube)");
  out.WriteLine(
      "   --colors=N             with --palette=optimized: 2 to 256 colours, rounded up to a "
      "power of two (3 gives 4, 100 gives 128; default 256)");
  out.WriteLine("   --dither=NAME          " + NameList(gifengine::color::DitherKernels()) +
                " (default none)");
  out.WriteLine(
      "   --encoder=NAME         lzw (default) or rle (run-length: larger files that every "
      "decoder reads)");
  out.WriteLine("   --jpeg-quality=N       GIF to JPEG quality, 1 to 100 (default 90, baseline)");
  out.WriteLine(
      "   --frames               GIF input: every frame as a viewer shows it, in NAME-001.EXT, "
      "NAME-002.EXT, ... (one line per file)");
  out.WriteLine(
      "   --background=#RRGGBB   what partly transparent PNG pixels are laid over, and what "
      "the transparent areas of --frames BMP and JPEG files show (default #FFFFFF)");
  out.WriteLine("   --jobs=N               files converted at once in a wildcard run, 1 to " +
                std::to_string(kMaxJobs) +
                ", at most 64 at the same time (default: one per core; 1 converts one at a time)");
  // The table holds the format tokens without their dash; it is added here so that the list shows
  // them as they are typed.
  std::string tokens;
  for (const OutputFormat& format : OutputFormats()) {
    if (!tokens.empty()) tokens += ", ";
    tokens += "-" + std::string(format.token);
  }
  out.WriteLine();
  out.WriteLine("Formats besides the usage above:");
  out.WriteLine("   from a GIF: " + tokens +
                " (-PNG: indexed, the GIF's palette and transparent colour kept)");
  out.WriteLine("   to a GIF:   PNG (any kind; alpha as --background says), JPEG and JPE as JPG");
  out.WriteLine();
  out.WriteLine("Animations:");
  out.WriteLine(
      "   --optimize FILE.gif [-F]   rewrites GIFs smaller showing the same pictures; the output "
      "goes to the current directory under the input's name (an existing file is kept), with -F "
      "the input itself is replaced; a file that would not get smaller is left as it is");
  out.WriteLine(
      "   --animate FILES [-F]   one GIF from the pictures a wildcard lists, in list order, "
      "optimised as above; --palette and --dither choose the colours (an optimised palette is "
      "one for all pictures, fitted to them all)");
  out.WriteLine(
      "   --frame-palettes       with --animate and an optimised palette: each picture its own "
      "palette instead");
  out.WriteLine(
      "   --delay=CS             with --animate: hundredths of a second per picture "
      "(default 10)");
  out.WriteLine("   --loop=N               with --animate: loop count, 0 for ever (default 0)");
  out.WriteLine(
      "   --output=NAME.gif      with --animate: the file written (default "
      "animation.gif; an existing one needs -F)");
}

}  // namespace gifconv
