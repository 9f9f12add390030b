// A thin C face on Wuffs' GIF decoder, so the benchmark's C++ never sees its
// headers. Built only when the peer's source is present.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Wuffs keeps an indexed picture's palette in front of its indices.
enum { kWuffsPeerPaletteBytes = 1024 };

// Decodes the first frame of `gif` into `buffer`: kWuffsPeerPaletteBytes of
// palette, then one index per pixel, rows top to bottom. NULL on success,
// else Wuffs' status message.
const char* wuffs_peer_decode_indices(const uint8_t* gif, size_t size, uint8_t* buffer,
                                      size_t buffer_size);

#ifdef __cplusplus
}
#endif
