// GIFENGINE_API marks what the library exports. The engine is compiled with
// hidden symbols, so a shared libgifengine exports the public face and
// nothing of the engine behind it.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define GIFENGINE_API __attribute__((visibility("default")))
#else
#define GIFENGINE_API
#endif
