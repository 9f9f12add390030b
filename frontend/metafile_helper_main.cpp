// gifconv-metafile: plays metafiles for the converter, one after another as
// they come on its input, each answer on its output (see played_metafile.h).
#include <malloc.h>
#include <unistd.h>

#include "frontend/played_metafile.h"

int main() {
  // As in the converter: the heap a picture used is kept for the next one,
  // and only blocks of 4 MiB and more get mappings of their own.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  return gifconv::ServeMetafile(STDIN_FILENO, STDOUT_FILENO);
}
