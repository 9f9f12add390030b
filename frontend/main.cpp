// gifconv: converts GIF files to BMP or JPEG, and BMP, JPEG, ICO and WMF files
// to GIF.
#include <malloc.h>

#include <new>
#include <string>
#include <vector>

#include "frontend/driver.h"
#include "platform/console.h"
#include "platform/exceptions.h"

int main(int argc, char** argv) {
  // A batch frees everything of one file before it takes the next, and the
  // allocator would hand the heap's top back to the system after each file
  // only to ask for it again for the next: keep up to 64 MiB of it. Blocks
  // of 4 MiB and more (large pictures) still get their own mapping and go
  // back when freed; below that (tiles, rows, tables) they are reused.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  gifengine::platform::ConsoleSink console;
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back("gifconv");
  try {
    return gifconv::RunConverter(args, console);
  } catch (const gifengine::platform::EAbort&) {
    return 1;
  } catch (const gifengine::platform::Exception& error) {
    console.WriteLine(std::string(error.ClassName()) + ": " + error.what());
  } catch (const std::bad_alloc&) {
    console.WriteLine("EOutOfMemory: Out of memory");
  } catch (const std::exception& error) {
    console.WriteLine(std::string("Exception: ") + error.what());
  }
  return 1;
}
