// The usage text the converter writes, with P as its program name: one
// expectation for the driver's and the program's tests.
#pragma once

#include <string>

namespace gifconv::testing {

inline std::string UsageText(const std::string& p) {
  return "\r\n"
         "\r\n"
         "Usage:\r\n"
         "To convert from GIF to JPG or BMP:\r\n"
         "   " +
         p +
         "  GifFile -Fmt [-F] \r\n"
         "        (with -Fmt=[BMP or -JPG], -F: Force overwrite )\r\n"
         "          Example: " +
         p +
         " image1.gif -BMP\r\n"
         "                   " +
         p +
         " *.gif -BMP\r\n"
         "\r\n"
         "To convert from other formats to GIF file:\r\n"
         "   " +
         p +
         "  OtherFormatFile.Ext  [-F]\r\n"
         "         (with Ext=BMP,JPG,ICO,or WMF, -F: Force overwrite)\r\n"
         "          Example: " +
         p +
         " image1.bmp\r\n"
         "                   " +
         p + " *.bmp -F\r\n";
}

}  // namespace gifconv::testing
