#include "windows_serial.hpp"

#include "deadline.hpp"
#include "serial_line.hpp"
#include "system_error.hpp"

#include <algorithm>
#include <vector>

namespace zelvo::line {

namespace {

// What one WriteFile may take beyond the time its bytes need: short, so
// that a blocked write looks at the stop request often.
constexpr DWORD kWriteSlackMs = 40;
// A frame the port has not taken within this counts as blocked.
constexpr DWORD kWriteLimitMs = 2000;

// What the port's driver answers once its device is gone (a USB adapter
// pulled; Wine's port on a device that hung up says "not ready").
bool hangUpError(DWORD error) {
    return error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND || error == ERROR_GEN_FAILURE ||
           error == ERROR_ACCESS_DENIED || error == ERROR_OPERATION_ABORTED || error == ERROR_BROKEN_PIPE ||
           error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_NOT_READY;
}

class WindowsSerialLine final : public SerialLine {
public:
    WindowsSerialLine(HANDLE handle, std::string port, int baud)
        : SerialLine(std::move(port)), handle_(handle), baud_(baud) {}
    ~WindowsSerialLine() override { CloseHandle(handle_); }
    WindowsSerialLine(const WindowsSerialLine&) = delete;
    WindowsSerialLine& operator=(const WindowsSerialLine&) = delete;

    Taken write(const std::uint8_t* bytes, std::size_t count) override {
        if (!writeFrame(bytes, count)) return error_.empty() ? Taken::NotSent : Taken::Failed;
        // Each frame leaves the port before the next one is written.
        if (!FlushFileBuffers(handle_)) {
            fail("cannot flush ");
            return Taken::Lost;
        }
        return Taken::ByLine;
    }

    ReadResult read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override {
        if (!error_.empty()) {
            return failedRead();
        }
        if (timeoutMs != readTimeoutMs_) {
            COMMTIMEOUTS timeouts = lineTimeouts(baud_, timeoutMs);
            if (!SetCommTimeouts(handle_, &timeouts)) {
                fail("cannot set the timeouts of ");
                return {ReadStatus::Failed, 0};
            }
            readTimeoutMs_ = timeoutMs;
        }
        DWORD got = 0;
        // Marked, a byte can take three: room is kept for that.
        const std::size_t room = marking_ ? (size > 8 ? (size - 4) / 2 : 1) : size;
        if (!ReadFile(handle_, buffer, static_cast<DWORD>(room), &got, nullptr)) {
            fail("cannot read from ");
            return failedRead();
        }
        if (got == 0) {
            // A quiet port or one whose device went away: as far as the
            // system says, the second is a hang-up.
            DWORD errors = 0;
            if (!ClearCommError(handle_, &errors, nullptr)) {
                fail("cannot read from ");
                return failedRead();
            }
            return {};
        }
        if (marking_) {
            return {ReadStatus::Data, markRead(buffer, got)};
        }
        return {ReadStatus::Data, got};
    }

    ErrorMarks markErrors() override {
        marking_ = true;
        return ErrorMarks::Marked;
    }

private:
    bool writeFrame(const std::uint8_t* bytes, std::size_t count) {
        if (!error_.empty()) {
            return false;
        }

        // Each WriteFile gives up after the line time and a short slack, so
        // that the wait looks at the stop request between tries.
        Deadline wait(static_cast<int>(kWriteLimitMs), !isStopFrame(bytes, count));
        std::size_t done = 0;
        while (done < count) {
            DWORD written = 0;
            if (!WriteFile(handle_, bytes + done, static_cast<DWORD>(count - done), &written, nullptr)) {
                return fail("cannot write to ");
            }
            done += written;
            if (done == count) break;
            if (done > 0) wait.holdOnStop();
            if (done == 0 && wait.stopped()) return false;  // not sent, the line is fine
            if (wait.over()) {
                error_ = "line blocked: " + port_ + " took " + std::to_string(done) + " of " +
                         std::to_string(count) + " bytes in " + std::to_string(kWriteLimitMs) + " ms";
                if (done > 0) {
                    // The torn part would run into whatever comes next.
                    PurgeComm(handle_, PURGE_TXCLEAR | PURGE_TXABORT);
                    if (wait.cutByStop()) {
                        error_.clear();  // cut by the request: the line is clean
                        return false;
                    }
                    error_ += "; the port's unsent bytes were dropped";
                }
                return false;
            }
        }
        return true;
    }
    // The port's error flags since the last read, written into the bytes as
    // PARMRK would (FF doubled, FF 00 X, a break FF 00 00). The system gives
    // flags, not positions: the last byte read carries a framing or parity
    // error.
    std::size_t markRead(std::uint8_t* buffer, DWORD got) {
        DWORD errors = 0;
        ClearCommError(handle_, &errors, nullptr);
        std::vector<std::uint8_t> marked;
        for (DWORD i = 0; i < got; ++i) {
            const bool flagged = i + 1 == got && (errors & (CE_FRAME | CE_RXPARITY)) != 0;
            if (flagged) {
                marked.push_back(0xFF);
                marked.push_back(0x00);
            } else if (buffer[i] == 0xFF) {
                marked.push_back(0xFF);
            }
            marked.push_back(buffer[i]);
        }
        if ((errors & CE_BREAK) != 0) {
            marked.insert(marked.end(), {0xFF, 0x00, 0x00});
        }
        std::copy(marked.begin(), marked.end(), buffer);
        return marked.size();
    }

    bool fail(const char* what) {
        const DWORD error = GetLastError();
        if (hangUpError(error)) {
            hangUp("it hung up (" + systemErrorText(error) + ")");
        } else {
            error_ = what + port_ + ": " + systemErrorText(error);
        }
        return false;
    }

    HANDLE handle_;
    int baud_;
    int readTimeoutMs_ = -1;
    bool marking_ = false;
};

}  // namespace

std::string comDevicePath(const std::string& port) {
    const bool com = port.size() > 3 && (port[0] == 'C' || port[0] == 'c') &&
                     (port[1] == 'O' || port[1] == 'o') && (port[2] == 'M' || port[2] == 'm') &&
                     port.find_first_not_of("0123456789", 3) == std::string::npos;
    return com ? "\\\\.\\" + port : port;
}

void applyLineSettings(DCB& dcb, const LineSettings& settings) {
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = static_cast<DWORD>(settings.baud);
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
    dcb.Parity = settings.parity == 'O' ? ODDPARITY : settings.parity == 'E' ? EVENPARITY : NOPARITY;
    dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != 'N' ? TRUE : FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
}

KeptSettings keptSettings(const DCB& dcb) {
    KeptSettings kept;
    kept.baud = dcb.BaudRate > 0 && dcb.BaudRate < 100000000 ? static_cast<int>(dcb.BaudRate) : -1;
    kept.dataBits = dcb.ByteSize;
    switch (dcb.Parity) {
        case NOPARITY:
            kept.parity = 'N';
            break;
        case ODDPARITY:
            kept.parity = 'O';
            break;
        case EVENPARITY:
            kept.parity = 'E';
            break;
        case MARKPARITY:
            kept.parity = 'M';
            break;
        default:
            kept.parity = 'S';
            break;
    }
    kept.stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : dcb.StopBits == ONESTOPBIT ? 1 : -1;
    return kept;
}

COMMTIMEOUTS lineTimeouts(int baud, int readTimeoutMs) {
    COMMTIMEOUTS timeouts{};
    // MAXDWORD, MAXDWORD and a constant: return at the first byte, or after
    // the constant with none (a constant of 0 would mean never).
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = readTimeoutMs > 0 ? static_cast<DWORD>(readTimeoutMs) : 1;
    // Ten bits a byte (start, eight, stop), rounded up, and one for margin.
    const int rate = baud > 0 ? baud : 1200;
    timeouts.WriteTotalTimeoutMultiplier = static_cast<DWORD>((10000 + rate - 1) / rate + 1);
    timeouts.WriteTotalTimeoutConstant = kWriteSlackMs;
    return timeouts;
}

OpenedLine openWindowsSerial(const std::string& port, const LineSettings& settings) {
    OpenedLine opened;
    const std::string path = comDevicePath(port);
    // No sharing: a second opener is refused while this one has the port.
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        opened.error = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                           ? port + " is in use by another program"
                           : "cannot open " + port + ": " + systemErrorText(error);
        return opened;
    }
    auto refuse = [&](const std::string& what) {
        opened.error = what + ": " + lastSystemError();
        CloseHandle(handle);
        return std::move(opened);
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        return refuse(port + " is not a serial port");
    }
    applyLineSettings(dcb, settings);
    if (!SetCommState(handle, &dcb)) {
        return refuse("cannot set up " + port + " as " + settings.text());
    }
    COMMTIMEOUTS timeouts = lineTimeouts(settings.baud, 200);
    if (!SetCommTimeouts(handle, &timeouts)) {
        return refuse("cannot set the timeouts of " + port);
    }
    DCB kept{};
    kept.DCBlength = sizeof kept;
    if (!GetCommState(handle, &kept)) {
        return refuse("cannot read back the settings of " + port);
    }
    opened.warnings = settingsNotKept(port, settings, keptSettings(kept));
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    opened.line = std::make_unique<WindowsSerialLine>(handle, port, settings.baud);
    return opened;
}

}  // namespace zelvo::line
