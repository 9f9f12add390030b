// The GIF engine's public face; one include brings all of it.
//
//   Document    load, import, inspect and save GIF documents
//   Frame       a read-only view of one frame
//   Compositor  frame i of an animation as a viewer shows it
//   Error       what every failure raises
//
// See docs/library.md.
#pragma once

#include <gifengine/compositor.h>
#include <gifengine/document.h>
#include <gifengine/error.h>
#include <gifengine/export.h>
#include <gifengine/options.h>
#include <gifengine/types.h>
#include <gifengine/version.h>
