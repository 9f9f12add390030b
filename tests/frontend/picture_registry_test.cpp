/*
 * Checks how a file name is turned into a loaded picture: the registry picks a factory by
 * extension, the factory makes a graphic, and the graphic reads the file. Fake graphics stand in
 * for real readers, so a test can tell which registration was used and which bytes arrived. Each
 * test but the last fills its own registry; the last looks at the process-wide one and must leave
 * it unchanged. Files are written into the fixture's temporary directory.
 */
#include "frontend/picture_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "temp_dir.h"

namespace gifconv {
namespace {

// A graphic that keeps the bytes it read and the name of the class it
// stands for.
class FakeGraphic : public gifengine::picture::TGraphic {
 public:
  explicit FakeGraphic(std::string kind) : kind_(std::move(kind)) {}
  const char* ClassName() const override { return kind_.c_str(); }
  // Reads until the stream gives 0 bytes, so files longer than the buffer arrive whole. The
  // content "damaged" stands for a file the reader refuses.
  void LoadFromStream(gifengine::platform::TStream& stream) override {
    char buffer[256];
    size_t got;
    while ((got = stream.Read(buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    if (bytes == "damaged") throw gifengine::platform::EInvalidGraphic("Bitmap image is not valid");
  }
  void SaveToStream(gifengine::platform::TStream&) override {}
  bool IsEmpty() const override { return bytes.empty(); }
  int Width() const override { return 0; }
  int Height() const override { return 0; }

  std::string bytes;

 private:
  std::string kind_;
};

GraphicFactory Fake(const std::string& kind) {
  // The name is captured by value, so the factory stays usable after the argument is gone.
  return [kind] { return std::make_unique<FakeGraphic>(kind); };
}

// Catches only EInvalidGraphic; an open error leaves this function and fails the calling test.
std::string LoadFailure(const std::string& name, const TPictureRegistry& registry) {
  try {
    LoadPicture(name, registry);
  } catch (const gifengine::platform::EInvalidGraphic& error) {
    return error.what();
  }
  return "(no error)";
}

class PictureRegistryTest : public testing::TempDirTest {};

TEST_F(PictureRegistryTest, UnknownExtensionNamesItInLowerCase) {
  TPictureRegistry registry;
  registry.RegisterFileFormat("wmf", "Metafiles", Fake("TMetafile"));
  // The file exists and its extension merely begins with the registered "wmf", so a match on a
  // prefix would show up here.
  WriteFile("a.wmfx");
  EXPECT_EQ(LoadFailure("a.wmfx", registry), "Unknown picture file extension (.wmfx)");
  EXPECT_EQ(LoadFailure("PHOTO.XYZ", registry), "Unknown picture file extension (.xyz)");
  // The dot belongs to the directory, so the extension is empty and only the message's own dot
  // remains.
  EXPECT_EQ(LoadFailure("sub.d/noext", registry), "Unknown picture file extension (.)");
  // The extension is looked up before the file is opened.
  EXPECT_EQ(LoadFailure("missing.png", registry), "Unknown picture file extension (.png)");
}

TEST_F(PictureRegistryTest, LaterRegistrationWinsAndLookupIgnoresCase) {
  TPictureRegistry registry;
  registry.RegisterFileFormat("JPG", "first", Fake("TFirst"));
  registry.RegisterFileFormat("bmp", "Bitmaps", Fake("TBitmap"));
  registry.RegisterFileFormat("jpg", "second", Fake("TSecond"));
  ASSERT_NE(registry.FindFormat("jpg"), nullptr);
  EXPECT_EQ(registry.FindFormat("Jpg")->description, "second");
  EXPECT_EQ(registry.Formats()[0].extension, "jpg");  // stored in lower case

  WriteFile("PHOTO.JPG", "jpeg bytes");
  std::unique_ptr<TPicture> picture = LoadPicture("PHOTO.JPG", registry);
  ASSERT_NE(picture->Graphic(), nullptr);
  EXPECT_STREQ(picture->Graphic()->ClassName(), "TSecond");
  EXPECT_EQ(static_cast<FakeGraphic*>(picture->Graphic())->bytes, "jpeg bytes");

  // Both jpg entries must go: if only the later one went, the lookup would find "first" again.
  registry.UnregisterFileFormat("JPG");
  EXPECT_EQ(registry.FindFormat("jpg"), nullptr);
  EXPECT_NE(registry.FindFormat("bmp"), nullptr);
}

TEST_F(PictureRegistryTest, ReaderAndOpenErrorsPassThrough) {
  TPictureRegistry registry;
  registry.RegisterFileFormat("bmp", "Bitmaps", Fake("TBitmap"));
  WriteFile("bad.bmp", "damaged");
  EXPECT_EQ(LoadFailure("bad.bmp", registry), "Bitmap image is not valid");
  EXPECT_THROW(LoadPicture("missing.bmp", registry), gifengine::platform::EFOpenError);
}

TEST_F(PictureRegistryTest, ProcessRegistryHoldsTheBuiltInClassesInOrder) {
  const PictureFormat* gif = PictureRegistry().FindFormat("GIF");
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->extension, "gif");
  EXPECT_EQ(gif->description, "GIF Image");
  EXPECT_STREQ(gif->create()->ClassName(), "TGIFImage");
  const PictureFormat* bmp = PictureRegistry().FindFormat("bmp");
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->description, "Bitmaps");
  EXPECT_STREQ(bmp->create()->ClassName(), "TBitmap");
  // The framework's formats come first, the GIF engine's last.
  const std::vector<PictureFormat>& formats = PictureRegistry().Formats();
  EXPECT_EQ(formats.back().extension, "gif");
  // Compares addresses, which gives the order of the entries because both belong to one contiguous
  // list.
  EXPECT_LT(bmp, gif);
}

}  // namespace
}  // namespace gifconv
