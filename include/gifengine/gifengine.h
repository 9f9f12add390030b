// The GIF engine's public face: include this one header.
//
// The document (TGIFImage) loads and saves GIF streams and files, walks its
// frames (FrameList), their extensions and the loop count, imports BMP, JPEG,
// icon and metafile pictures with a chosen palette method and dither kind,
// renders the first frame, plays animations through the painter and saves
// with the LZW or the run-length encoder. See docs/library.md.
#pragma once

#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "picture/clipboard.h"
#include "codec/icon.h"
#include "codec/jpeg_image.h"
#include "codec/jpeg_writer.h"
#include "wmf/metafile.h"
#include "color/settings.h"
#include "draw/gif_painter.h"
#include "frame/color_map.h"
#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/document_optimize.h"
#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/gif_error.h"
#include "platform/limits.h"
#include "platform/stream.h"
#include "platform/threads.h"
