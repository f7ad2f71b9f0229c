#pragma once

// Symbols are hidden by default; everything a client may use is marked KALO_EXPORT. On Windows
// the same mark exports it from kalo.dll while the library is compiled and imports it in the
// library's users; users of the static copy (KALO_STATIC) link it directly.
#if defined(KALO_STATIC)
#define KALO_EXPORT
#elif defined(_WIN32)
#if defined(KALO_BUILDING_LIBRARY)
#define KALO_EXPORT __declspec(dllexport)
#else
#define KALO_EXPORT __declspec(dllimport)
#endif
#else
#define KALO_EXPORT __attribute__((visibility("default")))
#endif
