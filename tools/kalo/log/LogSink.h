#pragma once

// Where the rows of `kalo log` go: standard output, or a file they are appended to. Each row is
// handed to the kernel in one write() as soon as it is complete, so a crash of the tool (or of
// whatever reads standard output) loses at most the row being read.

#include <string>

namespace kalo::tool {

class LogSink {
  public:
    /// Standard output.
    LogSink();
    /// Appends to `path`, created when missing. For a file that already holds a log, `header`
    /// (empty for JSON lines) must be its first line: rows of other columns would make it
    /// unreadable. Throws ToolError with the system's reason.
    LogSink(const std::string& path, const std::string& header);
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    /// True when the header is to be written (standard output, or a new or empty file).
    bool wantsHeader() const { return wantsHeader_; }
    /// Writes the line and its newline (after the newline that the file's last line lacked, if
    /// it did); throws ToolError when it cannot be written.
    void writeLine(const std::string& line);
    const std::string& name() const { return name_; }

  private:
    int fd_;
    bool owned_;
    bool wantsHeader_ = true;
    bool startsLine_ = true;  // false: the file's last line lacks its newline
    std::string name_;
};

}  // namespace kalo::tool
