// Output: text or JSON on standard output, and the check that what was written reached it.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "app/Tool.h"

namespace kalo::tool {

namespace {

class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

}  // namespace

Output::Output(bool jsonMode) : json_(jsonMode) {}

std::ostream& Output::text() {
    if (!json_) return std::cout;
    static NullBuffer nullBuffer;
    static std::ostream nullStream(&nullBuffer);
    return nullStream;
}

void Output::jsonLine(const json& object) {
    std::cout << object.dump() << '\n';
    streamed_ = true;
    requireWritableOutput();
}

std::string flushStandardOutput() {
    // A print larger than the buffer (the help) fails inside the print; a stream already failed
    // then flushes nothing, and only the errno it left says why.
    const int earlier = std::cout.good() ? 0 : errno;
    errno = 0;
    std::cout.flush();
    int reason = errno != 0 ? errno : earlier;
    if (std::fflush(stdout) != 0 && reason == 0) reason = errno;
    if (std::cout.good() && std::ferror(stdout) == 0) return "";
    return reason != 0 ? std::strerror(reason) : "write error";
}

void requireWritableOutput() {
    std::string reason = flushStandardOutput();
    if (!reason.empty()) throw ToolError("cannot write standard output: " + reason);
}

}  // namespace kalo::tool
