// gifconv-metafile: plays one metafile for the converter. It reads the file
// from its input and answers on its output (see played_metafile.h).
#include <unistd.h>

#include "frontend/played_metafile.h"

int main() {
  return gifconv::ServeMetafile(STDIN_FILENO, STDOUT_FILENO);
}
