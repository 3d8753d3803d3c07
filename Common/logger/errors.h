// Failures that carry a status code. A step that cannot go on logs "<message>. Exiting with
// rc = <code>" and throws CStatusError; the handlers at object, page and resource level catch
// it and go on with the next item, and the driver turns what reaches it into the call's status.
#pragma once

#include <stdexcept>
#include <string>

class CStatusError : public std::runtime_error {
public:
    CStatusError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// An LLFile error number (2 open refused, 3 seek mismatch, 5 a 32-bit operation on a file of
// 4 GiB or more, 6 no open file, 7 no memory for a read buffer). It is also the status code
// that a load failure gives the call.
class CLLFileError : public CStatusError {
public:
    explicit CLLFileError(int number)
        : CStatusError("LLFile error " + std::to_string(number), number) {}
};

// Logs "%s. Exiting with rc = %d" [ERROR] and throws CStatusError(message, code).
[[noreturn]] void RaiseStatus(const char* message, int code);

// Status codes of a recovery.
namespace status {
constexpr int kOk = 0;
constexpr int kFailure = -2;      // a failure without a status code of its own
constexpr int kFormat = -3;       // no object, no trailer or catalog, a malformed element
constexpr int kOpenFailed = -4;   // the source file cannot be opened
constexpr int kWriteFailed = -5;  // writing failed or was cancelled in pass 4
constexpr int kBadPassword = -10; // encrypted and the password does not open it
constexpr int kNoDiskSpace = -20; // less free space than twice the source size
constexpr int kType0Font = -26;   // written, but the document uses a composite font
constexpr int kCancelled = -1000; // cancelled during pass 2 or 3
constexpr int kTooLarge = 5;      // a source of 4 GiB or more
constexpr int kNoMemory = 7;      // no memory for the file image
} // namespace status
