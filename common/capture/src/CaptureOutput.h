#pragma once

// A capture's file, written through a descriptor of its own.
//
// Captures are often written to a shared folder (/tmp), where another user may have put a
// symbolic link at the capture's name: it is never followed (O_NOFOLLOW), so nobody's file is
// emptied through it, and a file that is there already is emptied only when it is this user's
// own regular file with no other name (a hard link to another's file is not). Each write goes to
// the file at once, whole: a capture cut off by SIGKILL or a crash keeps every transaction
// written before it, and a write that fails (a full disk) is an error at that moment.

#include <string>
#include <string_view>

namespace kalo::capture {

class CaptureOutput {
  public:
    /// Creates `path`, or empties this user's file there; CaptureError, with the reason, when it
    /// cannot or must not.
    explicit CaptureOutput(const std::string& path);
    ~CaptureOutput();
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    /// All of `text`, in the file now; CaptureError when it cannot be written.
    void write(std::string_view text);
    /// Closes the file; CaptureError when the system reports that it was not written whole.
    void close();

  private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace kalo::capture
