#pragma once

// Text between the library (UTF-8) and the Win32 API (UTF-16), and Windows' own words for an
// error code, as a Windows user reads them in every other program.

#include <windows.h>

#include <string>
#include <string_view>

namespace kalo::detail {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

/// "The system cannot find the file specified (error 2)".
std::string windowsReason(DWORD error);

}  // namespace kalo::detail
