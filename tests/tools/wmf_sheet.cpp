// A contact sheet of metafiles for a person to look at: every .wmf file
// under a folder, drawn by our player and, when ImageMagick reads WMF (its
// libwmf delegate), by ImageMagick as a second opinion, side by side under
// the file's name. Not a test: neither side is taken as the truth.
//
//   wmf_sheet folder sheet.png [cell-size [files-per-row]]
//
// Each picture is scaled to fit a square cell (240 pixels by default);
// pictures much smaller than the cell are drawn by both sides at up to four
// times their size first. The ImageMagick program is "convert", or what
// WMF_SHEET_CONVERT names; each run of it is stopped after 30 seconds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "support/corpus_files.h"
#include "tests/tools/metafile_surface.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tools::TSurfacePtr;

constexpr int kPad = 8;
constexpr int kLabel = 18;
// Our pictures are drawn at their own size up to this many pixels a side,
// then scaled down like ImageMagick's, so that both are seen alike.
constexpr double kMaxRenderSide = 2400;

struct TContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using TContextPtr = std::unique_ptr<cairo_t, TContextDeleter>;

// Runs a program (no shell) with its standard output going to a file, or
// nowhere; returns its exit status, or -1 when it could not run.
int Run(const std::vector<std::string>& args, const char* output) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output ? output : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A temporary file name that is removed again when it goes out of scope.
class TTempFile {
 public:
  explicit TTempFile(const char* suffix) {
    std::string name = (fs::temp_directory_path() / "wmf_sheet_XXXXXX").string() + suffix;
    const int fd = mkstemps(name.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
    if (fd >= 0) {
      close(fd);
      path_ = name;
    }
  }
  ~TTempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string ConvertProgram() {
  const char* named = std::getenv("WMF_SHEET_CONVERT");
  return named != nullptr && *named != 0 ? named : "convert";
}

// Whether ImageMagick is there and lists a WMF reader.
bool ImageMagickReadsWmf() {
  TTempFile list(".txt");
  if (list.Path().empty() || Run({ConvertProgram(), "-list", "format"}, list.Path().c_str()) != 0)
    return false;
  const std::string text = ReadFile(list.Path());
  size_t at = 0;
  while ((at = text.find("WMF", at)) != std::string::npos) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.find(" r") != std::string::npos) return true;
    at += 3;
  }
  return false;
}

struct TSide {
  TSurfacePtr Picture;  // null when there is none
  std::string Note;     // size, or why there is no picture
};

// How much larger than its own size a picture is drawn for a cell.
double Magnification(int width, int height, int cell) {
  return std::clamp(static_cast<double>(cell) / std::max({width, height, 1}), 1.0, 4.0);
}

// Ours, and the magnification it was drawn at (1 when it failed).
TSide Ours(const fs::path& file, int cell, double& magnification) {
  TSide side;
  magnification = 1;
  try {
    gifengine::wmf::TMetafile metafile;
    metafile.LoadFromNamedFile(file.string());
    int width = metafile.Width(), height = metafile.Height();
    side.Note = "ours " + std::to_string(width) + "x" + std::to_string(height);
    if (metafile.IsEmpty()) return side;
    magnification = Magnification(width, height, cell);
    tools::FitSize(width, height,
                   std::min(kMaxRenderSide, std::max(width, height) * magnification));
    side.Picture = tools::RenderMetafile(metafile, width, height);
  } catch (const gifengine::platform::Exception& e) {
    side.Note = std::string("ours: ") + e.ClassName() + ": " + e.what();
  }
  return side;
}

TSide Theirs(const fs::path& file, double magnification) {
  TSide side;
  TTempFile png(".png");
  if (png.Path().empty()) return {nullptr, "libwmf: no temporary file"};
  const int status =
      Run({"timeout", "30", ConvertProgram(), "-density", std::to_string(96 * magnification),
           file.string(), "-background", "white", "-flatten", "png:" + png.Path()},
          nullptr);
  TSurfacePtr picture(cairo_image_surface_create_from_png(png.Path().c_str()));
  if (status != 0 || cairo_surface_status(picture.get()) != CAIRO_STATUS_SUCCESS)
    return {nullptr, "libwmf: failed (status " + std::to_string(status) + ")"};
  // Their size at 96 pixels per inch, as ours is given.
  auto own = [&](int pixels) { return std::to_string(std::lround(pixels / magnification)); };
  side.Note = "libwmf " + own(cairo_image_surface_get_width(picture.get())) + "x" +
              own(cairo_image_surface_get_height(picture.get()));
  side.Picture = std::move(picture);
  return side;
}

void Text(cairo_t* cr, double x, double y, const std::string& text, double size, double maxWidth) {
  cairo_save(cr);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t te;
  cairo_text_extents(cr, text.c_str(), &te);
  // Long names are squeezed into their column rather than cut.
  if (te.x_advance > maxWidth && te.x_advance > 0) {
    cairo_move_to(cr, x, y);
    cairo_scale(cr, maxWidth / te.x_advance, 1);
    cairo_show_text(cr, text.c_str());
  } else {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
  }
  cairo_restore(cr);
}

// One side in its cell: the picture scaled to fit and centred, a frame
// round the cell, and the note under it.
void DrawSide(cairo_t* cr, const TSide& side, double x, double y, int cell) {
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  cairo_rectangle(cr, x - 0.5, y - 0.5, cell + 1, cell + 1);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (side.Picture) {
    const int w = cairo_image_surface_get_width(side.Picture.get());
    const int h = cairo_image_surface_get_height(side.Picture.get());
    const double scale = std::min(1.0, static_cast<double>(cell) / std::max(w, h));
    cairo_save(cr);
    cairo_translate(cr, x + (cell - w * scale) / 2, y + (cell - h * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, side.Picture.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  Text(cr, x, y + cell + 12, side.Note, 10, cell);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: %s folder sheet.png [cell-size [files-per-row]]\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const int cell = argc > 3 ? std::clamp(std::atoi(argv[3]), 32, 2048) : 240;
  const int perRow = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 64) : 2;

  std::error_code error;
  if (!fs::is_directory(root, error)) {
    std::printf("no folder %s\n", argv[1]);
    return 1;
  }
  const std::vector<fs::path> files = gifconv::testing::ListFiles(root, {".wmf"});
  const bool theirs = ImageMagickReadsWmf();
  std::printf("%zu metafiles; ImageMagick %s\n", files.size(),
              theirs ? "reads WMF" : "does not read WMF here (our side only)");

  const int entryWidth = 2 * cell + 3 * kPad;
  const int entryHeight = kLabel + cell + 16 + kPad;
  const int rows = static_cast<int>((files.size() + static_cast<size_t>(perRow) - 1) /
                                    static_cast<size_t>(perRow));
  const int header = 28;
  const int width = perRow * entryWidth + kPad;
  const int height = header + std::max(rows, 1) * entryHeight + kPad;
  TSurfacePtr sheet(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  TContextPtr cr(cairo_create(sheet.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    std::printf("cannot make a %d x %d sheet\n", width, height);
    return 1;
  }
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  Text(cr.get(), kPad, 19,
       root.string() + ": left ours, right ImageMagick/libwmf" + (theirs ? "" : " (not installed)"),
       14, width - 2 * kPad);

  for (size_t i = 0; i < files.size(); ++i) {
    const double x = kPad + static_cast<double>(i % static_cast<size_t>(perRow)) * entryWidth;
    const double y = header + static_cast<double>(i / static_cast<size_t>(perRow)) * entryHeight;
    const std::string name = fs::relative(files[i], root, error).string();
    std::printf("%s\n", name.c_str());
    std::fflush(stdout);
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    Text(cr.get(), x, y + 13, name, 12, 2 * cell + kPad);
    double magnification = 1;
    DrawSide(cr.get(), Ours(files[i], cell, magnification), x, y + kLabel, cell);
    DrawSide(cr.get(),
             theirs ? Theirs(files[i], magnification) : TSide{nullptr, "libwmf: not installed"},
             x + cell + kPad, y + kLabel, cell);
  }
  cr.reset();
  if (cairo_surface_write_to_png(sheet.get(), argv[2]) != CAIRO_STATUS_SUCCESS) {
    std::printf("cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("wrote %s (%d x %d)\n", argv[2], width, height);
  return 0;
}
