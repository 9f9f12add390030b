#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/exceptions.h"

namespace gifengine::platform {
namespace {

TEST(SharedLibraryTest, LoadsFunctionsByName) {
  const TSharedLibrary libc("libc.so.6");
  decltype(&std::strlen) length = nullptr;
  libc.Load(length, "strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("metafile"), 8u);
}

// A missing library or symbol is an error that names what is missing, so a
// user can tell which package to install.
TEST(SharedLibraryTest, MissingLibraryOrSymbolIsNamed) {
  try {
    TSharedLibrary missing("libgifconv-absent.so.9");
    FAIL() << "opened a library that does not exist";
  } catch (const EOutOfResources& e) {
    EXPECT_NE(e.Message().find("Cannot load libgifconv-absent.so.9"), std::string::npos)
        << e.Message();
  }
  const TSharedLibrary libc("libc.so.6");
  try {
    libc.Symbol("gifconv_no_such_function");
    FAIL() << "found a symbol that does not exist";
  } catch (const EOutOfResources& e) {
    EXPECT_NE(e.Message().find("gifconv_no_such_function"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace gifengine::platform
