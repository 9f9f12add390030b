// The picture readers' messages (raised as EInvalidGraphic). Code and tests
// use these constants, so each text has one home.
#pragma once

namespace gifengine::picture {

inline constexpr char kBitmapNotValid[] = "Bitmap image is not valid";
inline constexpr char kIconNotValid[] = "Icon image is not valid";
inline constexpr char kMetafileNotValid[] = "Metafile is not valid";
inline constexpr char kPngNotValid[] = "PNG image is not valid";

}  // namespace gifengine::picture
