// Wuffs compiled with just its GIF decoder, as the benchmark's speed peer.
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include "wuffs-v0.4.c"

#include <stdlib.h>

#include "wuffs_peer.h"

// Decodes a GIF's first frame to palette indices in one call: the image config gives the size, the
// caller's buffer is wrapped as an indexed picture of that size, and the frame is decoded straight
// into it. Once the decoder exists, success and failure both leave through done, which frees it.
// The returned message is a static string, so it outlives the decoder.
const char* wuffs_peer_decode_indices(const uint8_t* gif, size_t size, uint8_t* buffer,
                                      size_t buffer_size) {
  // The decoder's state is allocated per call, as ours is.
  wuffs_gif__decoder* decoder = wuffs_gif__decoder__alloc();
  if (decoder == NULL) return "out of memory";
  const char* error = NULL;
  // The final true marks the input as closed: no bytes will follow these.
  wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)gif, size, true);
  wuffs_base__image_config config;
  wuffs_base__pixel_buffer pixels;
  wuffs_base__status status = wuffs_gif__decoder__decode_image_config(decoder, &config, &src);
  if (status.repr != NULL) {
    error = status.repr;
    goto done;
  }
  uint32_t width = wuffs_base__pixel_config__width(&config.pixcfg);
  uint32_t height = wuffs_base__pixel_config__height(&config.pixcfg);
  wuffs_base__pixel_config__set(&config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
  // Fails if the buffer is too short: a 10x10 picture needs 1024 + 100 = 1124 bytes.
  status = wuffs_base__pixel_buffer__set_from_slice(&pixels, &config.pixcfg,
                                                    wuffs_base__make_slice_u8(buffer, buffer_size));
  if (status.repr != NULL) {
    error = status.repr;
    goto done;
  }
  // The decode below passes an empty work buffer, so a decoder that wants one must stop here.
  if (wuffs_gif__decoder__workbuf_len(decoder).max_incl > 0) {
    error = "a work buffer is wanted";
    goto done;
  }
  status = wuffs_gif__decoder__decode_frame(decoder, &pixels, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
                                            wuffs_base__empty_slice_u8(), NULL);
  if (status.repr != NULL) error = status.repr;
done:
  free(decoder);
  return error;
}
