#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kalo/Error.h"

namespace kalo::test {

inline std::string hexNumber(std::int32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(number));
    return text;
}

/// Succeeds when `operation` throws a kalo::Error with this number and source; for the library's
/// own numbers the description must be the fixed one.
template <class Operation>
::testing::AssertionResult raises(Operation&& operation, std::int32_t number,
                                  const std::string& source) {
    try {
        operation();
    } catch (const Error& e) {
        std::string fixed = errorDescription(number);
        if (e.number() != number || e.source() != source ||
            (!fixed.empty() && e.description() != fixed))
            return ::testing::AssertionFailure()
                   << "raised " << hexNumber(e.number()) << " \"" << e.source() << "\" \""
                   << e.description() << "\", expected " << hexNumber(number) << " \"" << source
                   << "\"";
        return ::testing::AssertionSuccess();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "raised a non-kalo exception: " << e.what();
    }
    return ::testing::AssertionFailure() << "raised nothing, expected " << hexNumber(number);
}

/// The error that `operation` throws (fails the test if it throws none).
template <class Operation>
Error caught(Operation&& operation) {
    try {
        operation();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "no kalo::Error was raised";
    return Error(0, "", "");
}

}  // namespace kalo::test
