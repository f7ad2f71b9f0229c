// The serial device on Windows: a COM port through the Win32 communications API. CreateFile
// claims it exclusively (Windows refuses a second open), a DCB sets the line, EscapeCommFunction
// drives RTS and DTR each on its own, and reads wait in ReadFile under COMMTIMEOUTS that end the
// wait at the caller's deadline or at the first byte, whichever comes first.

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "link/BufferedSerialDevice.h"
#include "link/Win32PortNames.h"
#include "support/Trap.h"
#include "support/Win32Text.h"

namespace kalo::detail {

namespace {

class Win32SerialDevice final : public BufferedSerialDevice {
  public:
    ~Win32SerialDevice() override { close(); }

    void open(const std::string& path, const LineSettings& settings) override {
        close();
        if (path.find('\0') != std::string::npos)
            raise(SERIAL_CANNOT_OPEN, "Cannot open a device whose name holds a NUL character");
        path_ = path;
        const std::wstring wide = widen(win32DevicePath(path));
        // No sharing: Windows refuses every other open of the port while this handle lives.
        HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
                raise(SERIAL_PORT_IN_USE,
                      path + " is in use by another program (" + windowsReason(error) + ")");
            raise(SERIAL_CANNOT_OPEN, "Cannot open " + path + ": " + windowsReason(error));
        }
        handle_ = handle;
        try {
            configure(settings);
        } catch (...) {
            releaseHandle();
            throw;
        }
    }

    void close() noexcept override {
        received_.clear();
        releaseHandle();
    }

    void setRts(bool on) override { setModemLine(on ? SETRTS : CLRRTS); }
    void setDtr(bool on) override { setModemLine(on ? SETDTR : CLRDTR); }

    std::size_t bytesWaiting() override { return received_.size() + queuedInDriver(); }

    void discardInput() override {
        received_.clear();
        if (!::PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT))
            failed(SERIAL_READ_FAILED, "discard received bytes of");
    }

    void discardOutput() override {
        if (!::PurgeComm(handle_, PURGE_TXCLEAR | PURGE_TXABORT))
            failed(SERIAL_WRITE_FAILED, "discard unsent bytes of");
    }

    void writeByte(std::uint8_t byte) override { writeBytes(&byte, 1); }

    void writeBytes(const std::uint8_t* bytes, std::size_t count) override {
        while (count > 0) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 4096));
            if (!::WriteFile(handle_, bytes, chunk, &written, nullptr))
                failed(SERIAL_WRITE_FAILED, "write to");
            // The write timeout passed with nothing taken: a line held by flow control or a
            // driver that stopped, never a reason to wait on.
            if (written == 0)
                raise(SERIAL_WRITE_FAILED,
                      "Cannot write to " + path_ + ": the device accepts no data");
            bytes += written;
            count -= written;
        }
    }

  private:
    bool readWaiting() override { return fill(0); }

    // One ReadFile that returns at the first byte or at the deadline: a two-byte reply that
    // arrived together is taken in one call, and its second byte found in the buffer afterwards.
    bool readBefore(Clock::time_point deadline) override {
        for (;;) {
            const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
            // Rounded up, so the wait never ends before the deadline; a wait of 0 ms would mean
            // "return at once" and so looks once.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            if (fill(static_cast<DWORD>(std::min<long long>(ms, MAXDWORD - 1)))) return true;
            // Nothing came. Wine ends a read on a terminal that closed as if its time were up:
            // asking the driver once more tells a device that went away from a silent one.
            if (Clock::now() >= deadline) return queuedInDriver() != 0 && fill(0);
        }
    }

    void configure(const LineSettings& settings) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(handle_, &dcb)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)
                raise(SERIAL_NOT_A_SERIAL_DEVICE,
                      path_ + " is not a serial port (" + windowsReason(error) + ")");
            raise(SERIAL_CANNOT_CONFIGURE,
                  "Cannot read the line settings of " + path_ + " (" + windowsReason(error) + ")");
        }
        found_ = dcb;
        restoreOnClose_ = true;
        dcb.BaudRate = settings.baud;
        dcb.ByteSize = settings.dataBits;
        dcb.Parity = settings.parity == Parity::Even  ? EVENPARITY
                     : settings.parity == Parity::Odd ? ODDPARITY
                                                      : NOPARITY;
        dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = settings.parity != Parity::None;
        // No flow control of any kind, and the modem lines left to setRts()/setDtr().
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        if (!::SetCommState(handle_, &dcb)) failed(SERIAL_CANNOT_CONFIGURE, "configure");
        DCB applied{};
        applied.DCBlength = sizeof applied;
        if (!::GetCommState(handle_, &applied)) failed(SERIAL_CANNOT_CONFIGURE, "configure");
        if (applied.BaudRate != dcb.BaudRate || applied.ByteSize != dcb.ByteSize ||
            applied.Parity != dcb.Parity || applied.StopBits != dcb.StopBits ||
            applied.fOutxCtsFlow || applied.fOutX || applied.fInX)
            raise(SERIAL_CANNOT_CONFIGURE,
                  "Cannot configure " + path_ + ": the device did not take the line settings");
        // Writes give up after a second of a line that takes nothing; reads are set per wait.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.WriteTotalTimeoutConstant = 1000;
        if (!::SetCommTimeouts(handle_, &timeouts)) failed(SERIAL_CANNOT_CONFIGURE, "configure");
        timeouts_ = timeouts;
        ::PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }

    void setModemLine(DWORD function) {
        if (::EscapeCommFunction(handle_, function)) return;
        // A port without modem lines (a virtual port, Wine's port on a pseudo-terminal) refuses
        // the call, as a pseudo-terminal refuses it on Linux; the port works without them. Only
        // a port that went away is an error here.
        if (meansGone(::GetLastError())) failed(SERIAL_CANNOT_CONFIGURE, "set the modem lines of");
    }

    std::size_t queuedInDriver() {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle_, &errors, &status))
            failed(SERIAL_READ_FAILED, "count the bytes received by");
        return status.cbInQue;
    }

    // Reads what has come in into the empty buffer, waiting up to `ms` for a first byte (0: not
    // at all); false when nothing came. Under ReadIntervalTimeout and ReadTotalTimeoutMultiplier
    // of MAXDWORD with a constant, ReadFile returns as soon as a byte is there on Windows, but
    // Wine waits for the whole count asked for: so it asks for what the driver holds, or for one
    // byte when it holds none, and either returns at once or with the first byte.
    bool fill(DWORD ms) {
        received_.clear();
        const std::size_t queued = queuedInDriver();
        if (queued == 0 && ms == 0) return false;
        setReadWait(ms == 0 ? 1 : ms);
        const auto space = received_.space();
        const DWORD count = static_cast<DWORD>(std::clamp<std::size_t>(queued, 1, space.size()));
        DWORD got = 0;
        if (!::ReadFile(handle_, space.data(), count, &got, nullptr))
            failed(SERIAL_READ_FAILED, "read from");
        received_.filled(got);
        return got != 0;
    }

    void setReadWait(DWORD ms) {
        if (timeouts_.ReadTotalTimeoutConstant == ms &&
            timeouts_.ReadTotalTimeoutMultiplier == MAXDWORD)
            return;
        COMMTIMEOUTS timeouts = timeouts_;
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = ms;
        if (!::SetCommTimeouts(handle_, &timeouts)) failed(SERIAL_READ_FAILED, "wait for");
        timeouts_ = timeouts;
    }

    // The errors of a port whose device went away (a USB adapter unplugged): the driver removed
    // it, and every call on the handle fails with one of these from then on.
    static bool meansGone(DWORD error) {
        return error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED ||
               error == ERROR_GEN_FAILURE || error == ERROR_OPERATION_ABORTED ||
               error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED ||
               error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_BROKEN_PIPE ||
               error == ERROR_NOT_READY;  // Wine, when the terminal behind the port closes
    }

    [[noreturn]] void failed(std::int32_t number, const char* action) {
        const DWORD error = ::GetLastError();
        if (meansGone(error)) {
            const std::string path = path_;
            close();
            raise(SERIAL_DEVICE_DISCONNECTED,
                  "The device " + path + " went away (" + windowsReason(error) + ")");
        }
        raise(number, std::string("Cannot ") + action + " " + path_ + ": " + windowsReason(error));
    }

    void releaseHandle() noexcept {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        // The line goes back to what the port had; anything unsent is dropped, not waited for.
        ::PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
        if (restoreOnClose_) ::SetCommState(handle_, &found_);
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        restoreOnClose_ = false;
        timeouts_ = {};
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DCB found_{};  // the line settings at open, put back at close
    bool restoreOnClose_ = false;
    COMMTIMEOUTS timeouts_{};  // as set on the port now
};

}  // namespace

std::unique_ptr<SerialDevice> makeWin32SerialDevice() {
    return std::make_unique<Win32SerialDevice>();
}

}  // namespace kalo::detail
