// The GIF engine's messages, raised as GIFException or passed as warnings.
// Code and tests use these constants, so each text has one home.
#pragma once

namespace gifengine::platform {

// Each text is an inline constexpr array, so the files that include this header share one object,
// and it converts to the std::string that RaiseGIFError takes.
inline constexpr char kPrematureEnd[] = "Premature end of data";
// Serves both the single picture over its pixel limit and the document whose frames together
// exceed theirs, so the text alone does not tell which limit was hit.
inline constexpr char kImageTooLarge[] = "Image exceeds maximum size";
inline constexpr char kTooManyFrames[] = "Image has too many frames";
inline constexpr char kCircularEntry[] = "Circular decoder table entry";
inline constexpr char kBitBufferUnderrun[] = "Decoder bit buffer under-run";
inline constexpr char kInvalidCodeSize[] = "Invalid LZW code size";
// Concerns a search by colour value; kInvalidColorIndex below is about a position in the table.
inline constexpr char kColorNotInTable[] = "Color not in color table";
inline constexpr char kUnsupportedPixelFormat[] = "Unsupported PixelFormat";
inline constexpr char kInvalidDimensions[] = "Invalid image dimensions";
inline constexpr char kNoDIB[] = "Image has no DIB";
inline constexpr char kInvalidSignature[] = "Invalid GIF signature";
inline constexpr char kUnsupportedVersion[] = "Unsupported GIF version";
inline constexpr char kUnknownBlockType[] = "Unknown GIF block type";
inline constexpr char kInvalidTrailer[] = "Invalid Image trailer";
inline constexpr char kImageEmpty[] = "Image is empty";
inline constexpr char kInvalidPixelCoordinates[] = "Invalid pixel coordinates";
// Width and height have separate texts, so the report names the side that is too small;
// kExceedsScreen names neither.
inline constexpr char kWidthTooSmall[] = "Image width too small for contained frames";
inline constexpr char kHeightTooSmall[] = "Image height too small for contained frames";
inline constexpr char kExceedsScreen[] = "Image exceeds Logical Screen size";
inline constexpr char kColorTableOverflow[] = "Color table overflow";
inline constexpr char kInvalidColorIndex[] = "Invalid color index";
inline constexpr char kColorTableEmpty[] = "Color table is empty";
inline constexpr char kInvalidIntroducer[] = "Invalid extension introducer";
// The one text here that calls itself an internal error, pointing at the program's own objects
// rather than at the input.
inline constexpr char kExtensionMismatch[] =
    "Internal error: Extension Instance does not match Extension Label";
inline constexpr char kUnknownExtension[] = "Unknown extension type";
inline constexpr char kUnsupportedAppBlockSize[] = "Unsupported Application Extension block size";
inline constexpr char kInvalidGIFData[] = "Invalid GIF data";
// Differs from kColorTableEmpty: here neither kind of table exists, there a table has no entries.
inline constexpr char kNoColorTable[] = "No global or local color table defined";
inline constexpr char kUnsupportedOperation[] = "Object type not supported for operation";
inline constexpr char kInvalidReductionMethod[] = "Invalid reduction method";
inline constexpr char kClipboardStoreFailed[] = "Failed to store GIF on clipboard";
inline constexpr char kUnsupportedClipboardFormat[] = "Unsupported clipboard format";

}  // namespace gifengine::platform
