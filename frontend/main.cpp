// gifconv: converts GIF files to BMP or JPEG, and BMP, JPEG, ICO and WMF files
// to GIF.
#include <new>
#include <string>
#include <vector>

#include "frontend/driver.h"
#include "platform/console.h"
#include "platform/exceptions.h"

int main(int argc, char** argv) {
  platform::ConsoleSink console;
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back("gifconv");
  try {
    return gifconv::RunConverter(args, console);
  } catch (const platform::EAbort&) {
    return 1;
  } catch (const platform::Exception& error) {
    console.WriteLine(std::string(error.ClassName()) + ": " + error.what());
  } catch (const std::bad_alloc&) {
    console.WriteLine("EOutOfMemory: Out of memory");
  } catch (const std::exception& error) {
    console.WriteLine(std::string("Exception: ") + error.what());
  }
  return 1;
}
