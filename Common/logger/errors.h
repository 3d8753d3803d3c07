// Failures that carry a status code, in two kinds.
//
// A format fault (CFormatFault, and any std::exception other than the fatal ones, such as the
// std::out_of_range of a checked view) means that something read from the source is malformed.
// The handler of the object, page, resource entry or item being read contains it: it logs its
// trap line and the recovery goes on with the next item (ContainFault below).
//
// A fatal condition (CFatalError: cancel, a failed write; std::bad_alloc: out of memory) ends
// the recovery. No item handler swallows it; the driver turns it into the call's status.
//
// A step that cannot go on logs "<message>. Exiting with rc = <code>" and raises its code
// (RaiseStatus), which throws the kind that fits the code.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "Common/logger/logger.h"

// Status codes of a recovery.
namespace status {
constexpr int kOk = 0;
constexpr int kFailure = -2;         // a failure without a status code of its own
constexpr int kFormat = -3;          // no object, no page, a malformed element
constexpr int kOpenFailed = -4;      // the source file cannot be opened
constexpr int kWriteFailed = -5;     // writing failed or was cancelled in pass 4
constexpr int kBadPassword = -10;    // encrypted and the password does not open it
constexpr int kNoDiskSpace = -20;    // less free space than twice the source size
constexpr int kEncryptionLost = -11; // encrypted, and what decrypts it (dictionary, /ID) is lost
constexpr int kType0Font = -26;      // written, but the document uses a composite font
constexpr int kNoContent = -27;      // pages had content and none of it is readable: no file
constexpr int kCancelled = -1000;    // cancelled during pass 2 or 3
constexpr int kTooLarge = 5;         // a source of 4 GiB or more
constexpr int kNoMemory = 7;         // no memory for the file image

// What the log says for kEncryptionLost.
inline constexpr char kEncryptionLostText[] =
    "The file is encrypted and the information needed to decrypt it is lost";

// True for the codes that end a recovery wherever they arise (cancel, a failed write, no
// memory): item handlers never contain them.
constexpr bool IsFatal(int code) {
    return code == kCancelled || code == kWriteFailed || code == kNoMemory;
}

// Why a recovery ended with a code, in the plain words that the command prints. Some codes have
// more than one reason; the caller picks the one that fits what it knows of the case.
enum class Reason {
    kPlain,
    kNoSuchFile,         // -4: nothing at the source path
    kFolder,             // -4: the source is a folder
    kNotRegular,         // -4: the source is a FIFO, a device or the like
    kDiskFull,           // -5: the system said the disk is full
    kWhileWriting,       // -5: the call was cancelled in pass 4
    kNoPassword,         // -10: no password was given
    kUnsupportedHandler, // any positive code without a text of its own
    kSourceChanged,      // -2: another program changed the file while it was being read
};
struct ReasonText {
    int code;
    Reason reason;
    const char* text;
};
inline constexpr ReasonText kReasonTexts[] = {
    {kType0Font, Reason::kPlain,
     "recovered; the document uses a composite (Type0) font, check its text in the recovered "
     "file"},
    {kFailure, Reason::kPlain,
     "the recovery failed on an internal error (the log has the details)"},
    {kFailure, Reason::kSourceChanged,
     "the file changed while it was being read (another program cut it short or wrote into "
     "it); nothing was written"},
    {kFormat, Reason::kPlain, "no recoverable PDF document was found in the file"},
    {kOpenFailed, Reason::kPlain, "cannot open the file: it is not readable"},
    {kOpenFailed, Reason::kNoSuchFile, "cannot open the file: no such file"},
    {kOpenFailed, Reason::kFolder, "cannot open the file: it is a folder"},
    {kOpenFailed, Reason::kNotRegular, "cannot open the file: it is not a regular file"},
    {kWriteFailed, Reason::kPlain,
     "the recovered file could not be written (is the output folder's parent missing, or the "
     "folder not writable?)"},
    {kWriteFailed, Reason::kDiskFull, "the recovered file could not be written: the disk is full"},
    {kWriteFailed, Reason::kWhileWriting, "cancelled"},
    {kBadPassword, Reason::kPlain,
     "the file is encrypted and the password does not open it (give the right one with "
     "--password-file or DOCMEND_PASSWORD)"},
    {kBadPassword, Reason::kNoPassword,
     "the file is encrypted with a password; give it with --password-file or DOCMEND_PASSWORD"},
    {kEncryptionLost, Reason::kPlain,
     "the file is encrypted and the information needed to decrypt it is lost"},
    {kNoContent, Reason::kPlain,
     "no page kept readable content (the pages' content streams are lost or do not decode); "
     "nothing was written"},
    {kNoDiskSpace, Reason::kPlain, "not enough free disk space (twice the file's size is needed)"},
    {kCancelled, Reason::kPlain, "cancelled"},
    {kTooLarge, Reason::kPlain, "the file is too large (4 GiB or more)"},
    {kNoMemory, Reason::kPlain, "not enough memory to load the file"},
    {1, Reason::kUnsupportedHandler, // stands for every positive code without a text
     "the file is encrypted with a public-key (certificate) security handler, which is not "
     "supported"},
};
// The text for the code and reason: the code's plain text when the reason has none of its own;
// the unsupported-handler text for a positive code without one; null for other codes.
const char* ReasonFor(int code, Reason reason = Reason::kPlain);
} // namespace status

class CStatusError : public std::runtime_error {
public:
    CStatusError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// Something read from the source is malformed; contained by the item handler.
class CFormatFault : public CStatusError {
public:
    explicit CFormatFault(const std::string& message, int code = status::kFormat)
        : CStatusError(message, code) {}
};

// A condition that ends the recovery; never contained by an item handler.
class CFatalError : public CStatusError {
public:
    CFatalError(const std::string& message, int code) : CStatusError(message, code) {}
};

// The cancel byte was seen at a checkpoint. Pass 4 reports it as kWriteFailed, passes 2 and 3
// as kCancelled; the code given here is the one of the pass that saw it.
class CCancelled : public CFatalError {
public:
    explicit CCancelled(int code = status::kCancelled) : CFatalError("cancelled", code) {}
};

// The source file was cut short or written into by another process while it was being read
// (through its mapping): what was read of it may be lost, so the recovery ends with kFailure.
class CSourceChanged : public CFatalError {
public:
    CSourceChanged()
        : CFatalError("the source file changed while it was being read", status::kFailure) {}
};

// An LLFile error number (2 open refused, 3 seek mismatch, 5 a 32-bit operation on a file of
// 4 GiB or more, 6 no open file, 7 no memory for a read buffer). It is also the status code
// that a load failure gives the call.
class CLLFileError : public CStatusError {
public:
    explicit CLLFileError(int number)
        : CStatusError("LLFile error " + std::to_string(number), number) {}
};

// Logs "%s. Exiting with rc = %d" [ERROR] and throws: CFatalError for the fatal codes,
// CFormatFault for kFormat, CStatusError otherwise.
[[noreturn]] void RaiseStatus(const char* message, int code);

// Logs `trapLine` at `level` as it stands, then the fault's text, when it has one, on a DEBUG
// line of its own.
void LogTrap(int level, const char* trapLine, const char* detail);

namespace faults {
// Called inside a catch block: rethrows the exception being handled when it is a fatal
// condition or not a std::exception, and returns the text of a format fault otherwise. The one
// place that tells the two kinds apart.
const char* FormatFaultText();
} // namespace faults

// Runs one item of the recovery (an object, a page, a resource entry, an annotation, an
// outline item). A format fault is contained: onFault(detail) is called with the fault's text
// (may be empty) and false is returned. A fatal condition passes through, as does anything that
// is not a std::exception (an internal fault).
template <class Item, class OnFault> bool ContainFaultThen(Item&& item, OnFault&& onFault) {
    try {
        item();
        return true;
    } catch (...) {
        onFault(faults::FormatFaultText());
    }
    return false;
}

// Runs one step of an item whose handler is further up: a format fault logs `trapLine` at
// `level` and goes on to that handler; a fatal condition goes on unlogged.
template <class Step> void TraceFault(const char* trapLine, Step&& step, int level = kLogError) {
    try {
        step();
    } catch (...) {
        faults::FormatFaultText();
        LogTrap(level, trapLine, nullptr);
        throw;
    }
}

// ContainFaultThen with the item's fixed trap line: `trapLine` is logged at `level` (LogTrap).
template <class Item> bool ContainFault(const char* trapLine, Item&& item, int level = kLogError) {
    return ContainFaultThen(std::forward<Item>(item),
                            [&](const char* detail) { LogTrap(level, trapLine, detail); });
}

// ContainFaultThen for an attempt whose failure is an answer in itself (a value that is not
// there, a probe that does not match): nothing is logged.
template <class Item> bool ContainFaultQuietly(Item&& item) {
    return ContainFaultThen(std::forward<Item>(item), [](const char*) {});
}

// ContainFaultThen for an item that gives a value: its value, or a value-initialised one (null,
// false, 0) when a format fault was contained.
template <class Item, class OnFault> auto ContainFaultValueThen(Item&& item, OnFault&& onFault) {
    decltype(item()) value{};
    ContainFaultThen([&] { value = item(); }, std::forward<OnFault>(onFault));
    return value;
}

// ContainFault for an item that gives a value, as ContainFaultValueThen.
template <class Item>
auto ContainFaultValue(const char* trapLine, Item&& item, int level = kLogError) {
    return ContainFaultValueThen(std::forward<Item>(item),
                                 [&](const char* detail) { LogTrap(level, trapLine, detail); });
}
