#include "frontend/picture_registry.h"

#include <utility>

#include "codec/icon.h"
#include "codec/jpeg_image.h"
#include "codec/png_image.h"
#include "frontend/played_metafile.h"
#include "gif/document_optimize.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"

namespace gifconv {

namespace {

// The registration order matters: lookups run from the back, so an extension
// registered later takes precedence over the same one registered earlier.
void RegisterBuiltInFormats(TPictureRegistry& registry) {
  // The picture framework's own formats come first, in this order:
  //   "wmf" "Metafiles" and "emf" "Enhanced Metafiles" (TMetafile),
  //   "ico" "Icons" (TIcon),
  //   "bmp" "Bitmaps" (TBitmap).
  // Enhanced metafiles are not read: TMetafile refuses them as damaged.
  // The converter plays them in its helper program (see played_metafile.h).
  registry.RegisterFileFormat("wmf", "Metafiles",
                              [] { return std::make_unique<TPlayedMetafile>(); });
  registry.RegisterFileFormat("emf", "Enhanced Metafiles",
                              [] { return std::make_unique<TPlayedMetafile>(); });
  registry.RegisterFileFormat("ico", "Icons",
                              [] { return std::make_unique<gifengine::codec::TIcon>(); });
  registry.RegisterFileFormat("bmp", "Bitmaps",
                              [] { return std::make_unique<gifengine::picture::TBitmap>(); });

  // Then the JPEG support.
  registry.RegisterFileFormat("jpg", "JPEG Image File",
                              [] { return std::make_unique<gifengine::codec::TJPEGImage>(); });
  registry.RegisterFileFormat("jpeg", "JPEG Image File",
                              [] { return std::make_unique<gifengine::codec::TJPEGImage>(); });
  // Beyond the framework's formats: the other JPEG extension and PNG.
  registry.RegisterFileFormat("jpe", "JPEG Image File",
                              [] { return std::make_unique<gifengine::codec::TJPEGImage>(); });
  registry.RegisterFileFormat("png", "Portable Network Graphics",
                              [] { return std::make_unique<gifengine::codec::TPNGImage>(); });

  // Last the GIF engine's document.
  registry.RegisterFileFormat("gif", "GIF Image",
                              [] { return std::make_unique<gifengine::gif::TGIFImage>(); });
  // With it the engine's clipboard format, so the name is known before the
  // first document uses the clipboard.
  gifengine::gif::GIFClipboardFormat();
}

}  // namespace

void TPictureRegistry::RegisterFileFormat(const std::string& extension,
                                          const std::string& description, GraphicFactory create) {
  formats_.push_back({gifengine::platform::AsciiLower(extension), description, std::move(create)});
}

void TPictureRegistry::UnregisterFileFormat(const std::string& extension) {
  const std::string key = gifengine::platform::AsciiLower(extension);
  std::erase_if(formats_, [&](const PictureFormat& format) { return format.extension == key; });
}

const PictureFormat* TPictureRegistry::FindFormat(const std::string& extension) const {
  const std::string key = gifengine::platform::AsciiLower(extension);
  for (auto it = formats_.rbegin(); it != formats_.rend(); ++it) {
    if (it->extension == key) return &*it;
  }
  return nullptr;
}

TPictureRegistry& PictureRegistry() {
  static TPictureRegistry registry = [] {
    TPictureRegistry built;
    RegisterBuiltInFormats(built);
    return built;
  }();
  return registry;
}

std::unique_ptr<TPicture> LoadPicture(const std::string& fileName,
                                      const TPictureRegistry& registry) {
  std::string extension = gifengine::platform::ExtractFileExt(fileName);
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  extension = gifengine::platform::AsciiLower(extension);
  const PictureFormat* format = registry.FindFormat(extension);
  if (format == nullptr || !format->create) {
    throw gifengine::platform::EInvalidGraphic("Unknown picture file extension (." + extension +
                                               ")");
  }
  std::unique_ptr<gifengine::picture::TGraphic> graphic = format->create();
  graphic->LoadFromNamedFile(fileName);
  auto picture = std::make_unique<TPicture>();
  picture->SetGraphic(std::move(graphic));
  return picture;
}

}  // namespace gifconv
