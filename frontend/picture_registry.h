// The picture registry: which graphic class reads a file, chosen by the
// file's extension, and LoadPicture, which opens a picture file through it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/graphic.h"

namespace gifconv {

// Makes a new, empty graphic of one class.
using GraphicFactory = std::function<std::unique_ptr<gifengine::picture::TGraphic>()>;

struct PictureFormat {
  std::string extension;  // lower case, without the dot
  std::string description;
  GraphicFactory create;
};

// An ordered list of formats. Lookups search from the newest registration
// back, so a later registration of an extension overrides an earlier one.
class TPictureRegistry {
 public:
  void RegisterFileFormat(const std::string& extension, const std::string& description,
                          GraphicFactory create);
  // Removes every entry of the extension (any case).
  void UnregisterFileFormat(const std::string& extension);
  // The newest entry for the extension (any case, without the dot), or null.
  const PictureFormat* FindFormat(const std::string& extension) const;
  const std::vector<PictureFormat>& Formats() const { return formats_; }

 private:
  std::vector<PictureFormat> formats_;
};

// The process-wide registry, filled with the built-in formats on first use.
TPictureRegistry& PictureRegistry();

// Holds at most one graphic and owns it.
class TPicture {
 public:
  gifengine::picture::TGraphic* Graphic() const { return graphic_.get(); }
  void SetGraphic(std::unique_ptr<gifengine::picture::TGraphic> graphic) {
    graphic_ = std::move(graphic);
  }

 private:
  std::unique_ptr<gifengine::picture::TGraphic> graphic_;
};

// Reads the named file with the graphic class registered for its extension.
// Raises EInvalidGraphic "Unknown picture file extension (.ext)" when no class
// is registered for it, and passes on whatever the file open or the graphic's
// reader raises.
std::unique_ptr<TPicture> LoadPicture(const std::string& fileName,
                                      const TPictureRegistry& registry = PictureRegistry());

}  // namespace gifconv
