#pragma once

// Setting and clearing the tests' environment variables: POSIX setenv and unsetenv, which
// Windows' C library has not (its _putenv_s with an empty value removes a variable).

#include <cstdlib>

namespace kalo::test {

inline void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void unsetVariable(const char* name) {
#if defined(_WIN32)
    ::_putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

}  // namespace kalo::test
