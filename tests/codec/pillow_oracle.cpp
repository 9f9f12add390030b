/*
 * Decodes pictures by running one Python process over the given files and reading its standard
 * output through a pipe. For each path, in argument order, the script writes either a line saying
 * ERR or a line with the size followed at once by the raw RGBA bytes. The reader must therefore
 * take exactly four bytes per pixel before it looks for the next line.
 */
#include "codec/pillow_oracle.h"
#include "support/corpus_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace gifconv_test {

namespace {

constexpr const char* kScript = R"(
import sys
from PIL import Image
out = sys.stdout.buffer
for path in sys.argv[1:]:
    try:
        im = Image.open(path)
        im.load()
        im = im.convert('RGBA')
        data = im.tobytes()
    except Exception:
        out.write(b'ERR\n')
        continue
    out.write(b'OK %d %d\n' % im.size)
    out.write(data)
)";

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single quote cannot be escaped within single quotes, so the string is closed, an escaped
      // quote added and the string reopened. The script needs this too, as it contains quotes
      // itself.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// True means a newline was reached; it is consumed but not stored, so the next read starts at the
// pixel bytes. End of stream gives false even when some characters were collected.
bool ReadLine(FILE* f, std::string& line) {
  line.clear();
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') return true;
    line += static_cast<char>(c);
  }
  return false;
}

std::vector<std::string> Collect(const std::string& directory,
                                 const std::vector<std::string>& extensions, bool recursive) {
  const std::vector<std::string_view> wanted(extensions.begin(), extensions.end());
  std::vector<std::string> files;
  for (const auto& path : gifconv::testing::ListFiles(directory, wanted, recursive))
    files.push_back(path.string());
  return files;
}

}  // namespace

std::optional<std::vector<std::optional<RgbaImage>>> PillowDecode(
    const std::vector<std::string>& files) {
  std::string command = "/usr/bin/python3 -c " + Quote(kScript);
  for (const std::string& file : files) command += " " + Quote(file);
  command += " 2>/dev/null";
  // The deleter closes the pipe and waits for the child on the early returns as well.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::vector<std::optional<RgbaImage>> images;
  std::string line;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!ReadLine(pipe.get(), line)) return std::nullopt;  // no Pillow
    if (line == "ERR") {
      images.emplace_back();
      continue;
    }
    RgbaImage image;
    if (std::sscanf(line.c_str(), "OK %d %d", &image.Width, &image.Height) != 2)
      return std::nullopt;
    image.Pixels.resize(4 * static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height));
    if (std::fread(image.Pixels.data(), 1, image.Pixels.size(), pipe.get()) != image.Pixels.size())
      return std::nullopt;
    images.push_back(std::move(image));
  }
  return images;
}

std::vector<std::string> FilesIn(const std::string& directory,
                                 const std::vector<std::string>& extensions) {
  return Collect(directory, extensions, false);
}

std::vector<std::string> FilesUnder(const std::string& directory,
                                    const std::vector<std::string>& extensions) {
  return Collect(directory, extensions, true);
}

}  // namespace gifconv_test
