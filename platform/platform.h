// The operating-system layer. Everything docmend needs from the system goes through this header;
// platform_posix.cpp and platform_win32.cpp are its two implementations. No other file of the
// library includes system headers for files, folders, time, processes or libraries.
//
// Paths are 8-bit texts in the system's own form ('/' on POSIX, '\' or '/' on Windows, ANSI code
// page there). Functions report failure by their result and leave the system's error code for
// LastError(); none of them throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The separator that this system puts between a folder and a name.
extern const char kPathSeparator;
bool IsPathSeparator(char c);

// ---------------------------------------------------------------------------------------------
// Files

class FileMapping;

class File {
public:
    virtual ~File() = default;
    // Reads at most n bytes at the current position; returns the count read (0 at the end of
    // the file) or -1 on a system error. One call may return fewer bytes than asked.
    virtual int64_t Read(void* buffer, size_t n) = 0;
    // Writes all n bytes or fails.
    virtual bool Write(const void* data, size_t n) = 0;
    virtual bool Flush() = 0;
    // Moves to an absolute position; the result is the position reached, -1 on failure.
    virtual int64_t Seek(uint64_t position) = 0;
    virtual int64_t Tell() = 0;
    // The size of the file, -1 when the system cannot say.
    virtual int64_t Size() = 0;
    // The first `size` bytes of the file (its size when it was measured) seen through a
    // private mapping; null when the file cannot be mapped (an empty file, anything but a
    // regular file, a refusal of the system), and the caller reads it instead.
    virtual std::unique_ptr<FileMapping> MapPrivate(uint64_t size) = 0;
};

// A file's bytes in memory through a private copy-on-write mapping: Data() has Size() bytes of
// the file and then a zero byte. Nothing written into the mapping ever reaches the file, and
// the file's pages are only read in as they are touched; GiveBack lets the system take the
// resident ones back, since they can be read again from the file as they were.
//
// POSIX: when another process cuts the file short while it is mapped, a read past its new end
// would raise SIGBUS. A handler (installed on the first mapping) puts zero pages over the rest
// of the mapping and records the change (SourceChanged); a fault at any other address goes to
// the handler that was there before. Windows: a mapped file cannot be cut short (the system
// refuses with ERROR_USER_MAPPED_FILE), so SourceChanged stays false there.
class FileMapping {
public:
    virtual ~FileMapping() = default;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    const char* Data() const { return data_; }
    uint64_t Size() const { return size_; }
    // The bytes for writing in place. From the first call on, GiveBack does nothing: written
    // pages are this process's own and would be lost.
    char* MutableData() {
        written_ = true;
        return data_;
    }
    bool Written() const { return written_; }
    // Gives the resident pages that lie wholly in [offset, offset + length) back to the
    // system; the next read finds the file's bytes again. Safe while other threads read the
    // mapping. POSIX: madvise(MADV_DONTNEED). Windows: VirtualUnlock, which takes unlocked pages
    // out of the working set (they stay in the system's cache and come back on a soft fault).
    void GiveBack(uint64_t offset, uint64_t length);
    // Whether the file was cut short while it was mapped (its lost bytes read as zeros).
    virtual bool SourceChanged() const = 0;

protected:
    FileMapping(char* data, uint64_t size) : data_(data), size_(size) {}
    virtual void GiveBackPages(char* begin, size_t length) = 0;

private:
    char* data_;
    uint64_t size_;
    bool written_ = false;
};

// The system's page size.
size_t PageSize();

inline void FileMapping::GiveBack(uint64_t offset, uint64_t length) {
    if (written_ || offset >= size_) return;
    const uint64_t page = PageSize();
    const uint64_t begin = (offset + page - 1) / page * page;
    // A range through the file's end takes its last page too: the rest of that page past the
    // end reads as zeros again.
    const uint64_t end = length >= size_ - offset ? (size_ + page - 1) / page * page
                                                  : (offset + length) / page * page;
    if (begin < end) GiveBackPages(data_ + begin, static_cast<size_t>(end - begin));
}

enum class OpenMode {
    kReadShared,      // existing file, read only, other readers (and writers) allowed
    kReadRegular,     // as kReadShared, for a regular file only: a FIFO, a device or a folder
                      // is refused without waiting for it (the source of a recovery)
    kAppend,          // "a+b": create when missing, every write goes to the end, readable
    kTruncate,        // "wb": create or empty an existing file
    kCreateNewPublic, // as kCreateNew, with the usual permissions (the umask decides): for
                      // files the user keeps, such as a recovered document
    kCreateNew,       // a new file only: fails when anything (a link included) is at the path;
                      // owner-only permissions where the system has them
};

std::unique_ptr<File> OpenFile(const std::string& path, OpenMode mode);

// ---------------------------------------------------------------------------------------------
// Paths and folders

enum class EntryKind { kNone, kFile, kFolder, kLink, kOther };

// What is at the path, without following a symbolic link at its last component.
EntryKind Inspect(const std::string& path);
bool Exists(const std::string& path);
bool IsFolder(const std::string& path); // a real folder, not a link to one

// Creates one folder level; ownerOnly restricts it to the current user where possible.
bool CreateFolder(const std::string& path, bool ownerOnly);
bool RemoveFolder(const std::string& path); // an empty folder only
bool DeleteFile(const std::string& path);   // a file or a link itself, never its target
// Renames, replacing an existing file at the destination.
bool RenameReplace(const std::string& from, const std::string& to);

struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::kNone;
};
// The entries of a folder without "." and "..", in the order the system gives them.
bool ListFolder(const std::string& path, std::vector<FolderEntry>* entries);

// Free bytes available to this user on the volume that holds the path.
bool FreeSpace(const std::string& path, uint64_t* bytes);

// Folders where a default log file may be tried, in order of preference. Windows: the logical
// drive roots ("C:\", "D:\", ...). POSIX has no drives: the current folder, the home folder and
// the temporary folder, each once and only when it exists.
bool DefaultLogFolders(std::vector<std::string>* folders);

// ---------------------------------------------------------------------------------------------
// Output files: names that fit, claiming a name without replacing, permissions, full disks

// The longest file name (one component) and the longest whole path, in bytes, that the system
// takes for a new entry in `folder`. The path limit counts from the folder as given: on Windows
// the part that the system adds to a relative folder (the current folder) is subtracted.
struct NameLimits {
    size_t component = 255;
    size_t path = 4095;
};
NameLimits NameLimitsIn(const std::string& folder);

// The length of the longest beginning of `name`, at most `bytes` bytes, that ends on a
// character boundary of the system's encoding of names (UTF-8 on POSIX, the ANSI code page on
// Windows).
size_t CharacterCut(const std::string& name, size_t bytes);

enum class ClaimResult {
    kClaimed, // the file now has the new name
    kTaken,   // something (a file, a folder, a link) has the name already; nothing changed
    kFailed,  // a system error (LastError)
};
// Gives the file at `from` the name `to` only when nothing is at `to`, in one step that no
// other process can come between: an existing entry is never replaced.
ClaimResult RenameNoReplace(const std::string& from, const std::string& to);

// Takes from the file at `path` every permission that its group and other users have and
// that they lack on the file at `model` (the owner's own permissions stay). Windows: a new file
// takes its folder's inherited ACL; nothing is changed and the result is true.
bool LimitPermissions(const std::string& path, const std::string& model);

// Whether a system error code says that the volume is full or the user's quota is used up.
bool IsDiskFull(uint32_t code);

// ---------------------------------------------------------------------------------------------
// Environment and machine

bool GetEnv(const std::string& name, std::string* value);
bool TempFolder(std::string* path); // the system's temporary folder, no trailing separator
bool CurrentFolder(std::string* path);
bool SystemFolder(std::string* path);  // Windows only: false on POSIX
bool WindowsFolder(std::string* path); // Windows only: false on POSIX
bool ComputerName(std::string* name);
unsigned long ProcessId();

struct LocalTime {
    int year = 0;   // four digits
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;   // 0-23
    int minute = 0; // 0-59
    int second = 0; // 0-60
};
std::time_t Now();
void SleepMilliseconds(unsigned milliseconds);
bool ToLocalTime(std::time_t t, LocalTime* out);

// ---------------------------------------------------------------------------------------------
// Errors

// The calling thread's last system error code (errno on POSIX, GetLastError on Windows).
uint32_t LastError();
void ClearLastError();
// Sets the calling thread's last system error code back to one LastError() returned.
void RestoreLastError(uint32_t code);
// The system's text for an error code; false when the system has none.
bool ErrorText(uint32_t code, std::string* text);

// ---------------------------------------------------------------------------------------------
// Lock

class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;
    void Lock();
    void Unlock();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
    ~LockGuard() { lock_.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

// ---------------------------------------------------------------------------------------------
// Libraries

class Library {
public:
    virtual ~Library() = default; // unloads
    virtual void* Entry(const char* name) = 0;
};
// Loads a library by its full path only; a bare name is refused (no search path is used).
std::unique_ptr<Library> LoadLibraryAt(const std::string& fullPath);
// The full path of the module (shared library or program) that holds the given address.
bool ModulePath(const void* address, std::string* path);
// The file name that a library called `base` has on this system: "libbase.so" or "base.dll".
std::string LibraryFileName(const std::string& base);

// ---------------------------------------------------------------------------------------------
// User interface

// A warning the user must see. Windows: a message box with an error icon. POSIX: one line
// "title: text" on standard error (line breaks in the text become blanks).
void WarningBox(const std::string& title, const std::string& text);

// Whether standard error is a terminal (the command shows a live progress bar only then).
bool StderrIsTerminal();

// What a C stream opened in text mode (standard output and error among them) writes for '\n':
// "\r\n" on Windows, "\n" on POSIX. Text a child wrote that way is written again as it was by
// turning each of these back into '\n' first.
extern const char* const kTextLineEnd;

// Installs a handler for Ctrl-C / SIGINT / SIGTERM that calls `handler` (which must only set a
// byte) on the first interrupt; a second one ends the process as the system does by default.
// Returns false when the system refuses.
bool OnInterrupt(void (*handler)());

// ---------------------------------------------------------------------------------------------
// Folders held open (temporary storage)
//
// A folder reached through an open handle. Each name given to its methods is one entry of the
// folder (no separator, not "." or ".."), and no method follows a link at that name, so nothing
// an operation reaches lies outside the folder. POSIX: every operation is relative to the open
// descriptor (openat, mkdirat, unlinkat, fstatat, fdopendir). Windows: the folder is held open
// without sharing deletion, so that it can be neither renamed nor replaced while the handle
// lives, and each entry is opened as itself (a reparse point is never followed).

// What the system says about an open folder.
struct FolderAccess {
    bool ownedByUser = false; // the owner is the running user (Windows: the user of the
                              // process token, or the token's default owner)
    bool ownerOnly = false;   // no group or other permission bits (Windows: always true; the
                              // folder inherits the ACL of the user's temporary folder)
};

class Folder {
public:
    virtual ~Folder() = default;
    // The path the folder was opened by (for messages; operations never use it on POSIX).
    virtual const std::string& Path() const = 0;
    // Owner and permissions, read from the open handle.
    virtual bool Access(FolderAccess* access) = 0;
    // Takes the group and other permissions away (mode 0700), on the open handle.
    virtual bool MakeOwnerOnly() = 0;
    // What is at the name, a link not followed.
    virtual EntryKind Kind(const std::string& name) = 0;
    virtual bool List(std::vector<FolderEntry>* entries) = 0;
    // The subfolder at the name; null when the name is a link, a file or nothing.
    virtual std::unique_ptr<Folder> OpenSubfolder(const std::string& name) = 0;
    // A new owner-only subfolder; fails when anything is at the name.
    virtual bool CreateSubfolder(const std::string& name) = 0;
    // Removes the entry itself: a file, a link (never its target), or an empty folder.
    virtual bool RemoveEntry(const std::string& name) = 0;
    // Removes the entry only when it is an empty folder.
    virtual bool RemoveEmptyFolder(const std::string& name) = 0;
    // A new file (as OpenMode::kCreateNew): fails when anything is at the name.
    virtual std::unique_ptr<File> CreateNewFile(const std::string& name) = 0;
};

// Opens a folder. With followLink false, a link at the path's last component is refused (the
// components before it are resolved as usual).
std::unique_ptr<Folder> OpenFolder(const std::string& path, bool followLink);

// Whether a process with this identifier exists (false for 0 and identifiers the system cannot
// have). A process that exists but may not be signalled or opened counts as existing.
bool ProcessAlive(unsigned long pid);

// ---------------------------------------------------------------------------------------------
// Child processes

class Process {
public:
    virtual ~Process() = default;
    // Waits for the process to end: its exit status (0-255), or 128 + the signal that ended it
    // (on Windows: 130 for an end by Ctrl-C, 255 for an exit code above 255, as an unhandled
    // exception gives). -1 when the status cannot be had.
    virtual int Wait() = 0;
};

// Starts `program` with the arguments (arguments[0] is the program's name as it sees it), its
// standard input from the null device and its standard output and error into the files at
// outPath and errPath (created or truncated; give paths in a folder only the caller can write).
// The child inherits the environment. Null when it cannot be started. Start children from one
// thread at a time (on Windows the child's handles are inheritable while it is being started).
std::unique_ptr<Process> StartProcess(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::string& outPath, const std::string& errPath);

// Sets a variable of this process's environment (children started later inherit it).
bool SetEnv(const std::string& name, const std::string& value);

// ---------------------------------------------------------------------------------------------
// The allocator of a program

// For a program's main, first thing, with its own argv: lets the C library's allocator keep
// many more freed small blocks of each size per thread for reuse (glibc: 1000 instead of 7), as
// a recovery frees many small objects at once and makes as many again soon after, and gives
// blocks of 128 KiB and more pages of their own (glibc would raise that bound as it goes, and
// large freed buffers then stay in the heap as holes). glibc reads these settings only when a
// program starts, so the program is started again in its place, with the same arguments and
// the settings added to GLIBC_TUNABLES (the process keeps its id and open files); a setting
// the user gave stays as given, and the program goes on as it is when every setting is there
// already (given by the user, or after the new start), when LD_PRELOAD puts something in front
// of the allocator, or when the new start fails. Nothing on Windows or without glibc. Never
// for the library: it runs with the allocator of its host as it is.
void TuneAllocator(char** argv);

} // namespace platform
