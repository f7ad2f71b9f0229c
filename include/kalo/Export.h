#pragma once

// Symbols are hidden by default; everything a client may use is marked KALO_EXPORT.
#if defined(KALO_STATIC)
#define KALO_EXPORT
#else
#define KALO_EXPORT __attribute__((visibility("default")))
#endif
