// Separate documents on separate threads: four threads each load, compose,
// import and save documents of their own at the same time, and every thread
// gets the results one thread alone gets. Run under ThreadSanitizer in CI.
#include <gifengine/gifengine.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace gifengine {
namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything one thread makes, to compare with a run on its own.
struct Results {
  std::vector<uint8_t> frames;  // every frame of the animation, composed
  std::string saved;            // the animation saved again
  std::string imported;         // a BMP, a JPEG, an icon and a metafile as GIFs
  std::string error;
};

Results Work(const std::string& animation) {
  Results results;
  try {
    const Document document = Document::LoadMemory(animation.data(), animation.size());
    Compositor compositor(document);
    const size_t stride = static_cast<size_t>(compositor.Width()) * 4;
    std::vector<uint8_t> frame(stride * static_cast<size_t>(compositor.Height()));
    for (size_t i = 0; i < document.FrameCount(); ++i) {
      compositor.Render(i, frame.data(), stride);
      results.frames.insert(results.frames.end(), frame.begin(), frame.end());
    }
    std::ostringstream out;
    document.Save(out, Encoder::Rle);
    results.saved = out.str();
    ImportOptions options;
    options.palette = PaletteMethod::Optimized;
    options.dither = Dither::FloydSteinberg;
    for (const char* picture :
         {GIFCONV_TEST_DATA "/bmp/pal4.bmp", GIFCONV_TEST_DATA "/jpeg/pjw-thumbnail.jpeg",
          GIFCONV_TEST_DATA "/ico/smile.ico", GIFCONV_TEST_DATA "/wmf/pillow_drawing.wmf"}) {
      std::ostringstream gif;
      Document::Import(picture, options).Save(gif);
      results.imported += gif.str();
    }
  } catch (const Error& e) {
    results.error = std::string(e.ClassName()) + ": " + e.what();
  }
  return results;
}

TEST(FaceThreads, SeparateDocumentsOnFourThreads) {
  const std::string animation =
      ReadFile(GIFCONV_TEST_DATA "/gif/image-rs_images_gif_anim_mixed-disposal.gif");
  ASSERT_FALSE(animation.empty());
  const Results alone = Work(animation);
  ASSERT_EQ(alone.error, "");
  ASSERT_FALSE(alone.frames.empty());

  std::vector<Results> results(4);
  std::vector<std::thread> threads;
  for (Results& slot : results) {
    threads.emplace_back([&slot, &animation] {
      for (int round = 0; round < 3; ++round) slot = Work(animation);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Results& r : results) {
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.frames, alone.frames);
    EXPECT_EQ(r.saved, alone.saved);
    EXPECT_EQ(r.imported, alone.imported);
  }
}

}  // namespace
}  // namespace gifengine
