#pragma once

// The library's version record: its version, its names and its legal line.
//
// This file is the one place where they are written. The build reads the KALO_* definitions
// below (cmake/KaloVersion.cmake) and derives from them the shared library's file version and
// soname (libkalo.so.1.1.0, soname libkalo.so.1), the CMake package version that
// find_package(kalo 1.0) checks, the version in kalo.pc and the version of the .deb and .tar.gz
// packages. Edit a value here and all of them change with it; keep each definition on one line,
// the build reads them line by line.

#define KALO_VERSION_MAJOR 1
#define KALO_VERSION_MINOR 1
#define KALO_VERSION_REVISION 0

// The version of the cls*_v100 component, which clsApp_v100 reports (Major, Minor, Revision)
// and the version record's file and product version ("1.00") carry: the interface version of
// the legacy classes, 1.0, which the package's releases leave as it is.
#define KALO_COMPONENT_VERSION_MAJOR 1
#define KALO_COMPONENT_VERSION_MINOR 0
#define KALO_COMPONENT_VERSION_REVISION 0

#define KALO_TITLE "KALO"
#define KALO_DESCRIPTION "Vantor"
#define KALO_COMMENTS "Serial to Vantor"
#define KALO_COMPANY_NAME "N/A"
#define KALO_FILE_DESCRIPTION "Vantor"
#define KALO_LEGAL_COPYRIGHT "Copyright (C) 2026 The KALO developers"
#define KALO_LEGAL_TRADEMARKS "N/A"
#define KALO_PRODUCT_NAME "Vantor (KALO)"
#define KALO_INTERNAL_NAME "KALO"

#define KALO_STRINGIFY_DETAIL(x) #x
#define KALO_STRINGIFY(x) KALO_STRINGIFY_DETAIL(x)

/// "1.1.0": major, minor and revision, as the packages and kalo.pc carry them.
#define KALO_VERSION_STRING            \
    KALO_STRINGIFY(KALO_VERSION_MAJOR) \
    "." KALO_STRINGIFY(KALO_VERSION_MINOR) "." KALO_STRINGIFY(KALO_VERSION_REVISION)

/// One number that grows with every release, for preprocessor checks:
/// `#if KALO_VERSION_NUMBER >= 10000` (major * 10000 + minor * 100 + revision).
#define KALO_VERSION_NUMBER \
    (KALO_VERSION_MAJOR * 10000 + KALO_VERSION_MINOR * 100 + KALO_VERSION_REVISION)

#ifdef __cplusplus

#include <cstdint>

namespace kalo::version {

/// The package's version.
inline constexpr std::int16_t versionMajor = KALO_VERSION_MAJOR;
inline constexpr std::int16_t versionMinor = KALO_VERSION_MINOR;
inline constexpr std::int16_t versionRevision = KALO_VERSION_REVISION;
inline constexpr const char* versionText = KALO_VERSION_STRING;

/// The legacy component's version, as clsApp_v100 reports it.
inline constexpr std::int16_t componentMajor = KALO_COMPONENT_VERSION_MAJOR;
inline constexpr std::int16_t componentMinor = KALO_COMPONENT_VERSION_MINOR;
inline constexpr std::int16_t componentRevision = KALO_COMPONENT_VERSION_REVISION;

/// The library, project and application title.
inline constexpr const char* title = KALO_TITLE;
/// The one-word description of the library.
inline constexpr const char* description = KALO_DESCRIPTION;
inline constexpr const char* comments = KALO_COMMENTS;
inline constexpr const char* companyName = KALO_COMPANY_NAME;
inline constexpr const char* fileDescription = KALO_FILE_DESCRIPTION;
/// One line naming a year and the rights holder.
inline constexpr const char* legalCopyright = KALO_LEGAL_COPYRIGHT;
inline constexpr const char* legalTrademarks = KALO_LEGAL_TRADEMARKS;
inline constexpr const char* productName = KALO_PRODUCT_NAME;
inline constexpr const char* internalName = KALO_INTERNAL_NAME;

/// The record's language: US English (0x0409) in Unicode text (code page 1200).
inline constexpr std::int32_t languageId = 0x0409;
inline constexpr std::int32_t codePage = 1200;

/// The record's file and product version text, major and two digits of minor: "1.00".
struct RecordVersionText {
    char value[8]{};
};
constexpr RecordVersionText makeRecordVersionText(int majorNumber, int minorNumber) {
    RecordVersionText result{};
    int at = 0;
    if (majorNumber >= 10) result.value[at++] = static_cast<char>('0' + majorNumber / 10 % 10);
    result.value[at++] = static_cast<char>('0' + majorNumber % 10);
    result.value[at++] = '.';
    result.value[at++] = static_cast<char>('0' + minorNumber / 10 % 10);
    result.value[at++] = static_cast<char>('0' + minorNumber % 10);
    return result;
}
inline constexpr RecordVersionText fileVersion =
    makeRecordVersionText(KALO_COMPONENT_VERSION_MAJOR, KALO_COMPONENT_VERSION_MINOR);
inline constexpr RecordVersionText productVersion = fileVersion;

}  // namespace kalo::version

#endif
