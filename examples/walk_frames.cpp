// Lists a GIF's screen, frames, graphic control, loop count and comments.
//   walk_frames file.gif
#include <gifengine/gifengine.h>

#include <cstdio>

namespace {

const char* DisposalName(gifengine::Disposal disposal) {
  switch (disposal) {
    case gifengine::Disposal::Unspecified:
      return "unspecified";
    case gifengine::Disposal::Keep:
      return "keep";
    case gifengine::Disposal::Background:
      return "background";
    case gifengine::Disposal::Previous:
      return "previous";
  }
  // The switch has no default, so a value outside the four named ones falls through to this line.
  return "reserved";
}

}  // namespace

// Returns 2 for a wrong argument count, 1 when the library throws and 0 otherwise; lines printed
// before an error stay printed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: walk_frames file.gif\n");
    return 2;
  }
  try {
    const gifengine::Document document = gifengine::Document::Load(argv[1]);
    std::printf("screen %d x %d, %d global colours, %zu frames\n", document.ScreenWidth(),
                document.ScreenHeight(), document.GlobalPalette().size(), document.FrameCount());
    for (size_t i = 0; i < document.FrameCount(); ++i) {
      const gifengine::Frame frame = document.FrameAt(i);
      const gifengine::Rect r = frame.Bounds();
      std::printf("frame %zu: %d x %d at (%d, %d), %d colours%s\n", i, r.width, r.height, r.left,
                  r.top, frame.Colors().size(), frame.Interlaced() ? ", interlaced" : "");
      // A frame without graphic control gets only its first line.
      if (const auto control = frame.GraphicControl()) {
        // The delay is in hundredths of a second, so 25 prints as 25/100 s, a quarter second.
        std::printf("  delay %u/100 s, disposal %s", unsigned{control->delay},
                    DisposalName(control->disposal));
        // Tests presence, not value: index 0 is a valid transparent index and is printed too.
        if (control->transparent_index)
          std::printf(", transparent index %d", *control->transparent_index);
        std::printf("\n");
      }
    }
    // An absent count and a count of 0 differ: the first plays once, the second forever.
    if (const auto loops = document.LoopCount()) {
      std::printf("loop count %u%s\n", unsigned{*loops}, *loops == 0 ? " (forever)" : "");
    } else {
      std::printf("no loop extension (plays once)\n");
    }
    for (size_t i = 0; i < document.CommentCount(); ++i) {
      const gifengine::TextView text = document.Comment(i);
      // The precision bounds the read to size bytes, so no terminating zero is needed; printf
      // takes it as an int, hence the cast.
      std::printf("comment: %.*s\n", static_cast<int>(text.size), text.data);
    }
  } catch (const gifengine::Error& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
