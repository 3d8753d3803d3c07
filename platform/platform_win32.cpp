// Win32 implementation of the operating-system layer. All texts use the ANSI code page (the "A"
// entry points), as the rest of the library does.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
// <windows.h> maps DeleteFile to DeleteFileA; this layer has its own DeleteFile.
#undef DeleteFile

#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform {

const char kPathSeparator = '\\';
const char* const kTextLineEnd = "\r\n";
bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

size_t PageSize() {
    static const size_t page = [] {
        SYSTEM_INFO info;
        ::GetSystemInfo(&info);
        return info.dwPageSize ? static_cast<size_t>(info.dwPageSize) : size_t{4096};
    }();
    return page;
}

namespace {

// The largest count handed to one ReadFile or WriteFile call.
constexpr DWORD kMaxChunk = 1u << 30;

// A copy-on-write view of a whole file (PAGE_WRITECOPY, FILE_MAP_COPY). A mapped file cannot
// be cut short on this system (SetEndOfFile fails with ERROR_USER_MAPPED_FILE), so no read of
// the view can fault; bytes written over in place by another process show through it, and the
// file's size and last-write time tell of that.
class Win32Mapping final : public FileMapping {
public:
    Win32Mapping(char* data, uint64_t size, HANDLE section, HANDLE file, FILETIME written)
        : FileMapping(data, size), section_(section), file_(file), writtenAt_(written) {}
    ~Win32Mapping() override {
        DWORD saved = ::GetLastError();
        ::UnmapViewOfFile(Data());
        ::CloseHandle(section_);
        ::CloseHandle(file_);
        ::SetLastError(saved);
    }
    bool SourceChanged() const override {
        DWORD saved = ::GetLastError();
        LARGE_INTEGER size;
        FILETIME written;
        bool changed = false;
        if (::GetFileSizeEx(file_, &size) && ::GetFileTime(file_, nullptr, nullptr, &written))
            changed = static_cast<uint64_t>(size.QuadPart) != Size() ||
                      ::CompareFileTime(&written, &writtenAt_) != 0;
        ::SetLastError(saved);
        return changed;
    }

protected:
    // Unlocking pages that were never locked takes them out of the working set (and fails with
    // ERROR_NOT_LOCKED, which is expected): they stay in the system's cache, and the next read
    // takes them back with a soft fault.
    void GiveBackPages(char* begin, size_t length) override {
        DWORD saved = ::GetLastError();
        ::VirtualUnlock(begin, length);
        ::SetLastError(saved);
    }

private:
    HANDLE section_;
    HANDLE file_;
    FILETIME writtenAt_;
};

std::unique_ptr<FileMapping> MapWhole(HANDLE handle, uint64_t size) {
    // The view ends with the file's last page, whose rest past the end the system fills with
    // zeros; a file that ends on a page boundary has no byte after it in a view, and is read.
    const uint64_t page = PageSize();
    LARGE_INTEGER fileSize;
    FILETIME written;
    if (size == 0 || size % page == 0 || size > static_cast<uint64_t>(SIZE_MAX) - page ||
        ::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &fileSize) ||
        static_cast<uint64_t>(fileSize.QuadPart) < size ||
        !::GetFileTime(handle, nullptr, nullptr, &written))
        return nullptr;
    HANDLE own = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return nullptr;
    HANDLE section = ::CreateFileMappingA(own, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
    void* view = section ? ::MapViewOfFile(section, FILE_MAP_COPY, 0, 0, static_cast<SIZE_T>(size))
                         : nullptr;
    if (view == nullptr) {
        DWORD saved = ::GetLastError();
        if (section) ::CloseHandle(section);
        ::CloseHandle(own);
        ::SetLastError(saved);
        return nullptr;
    }
    return std::make_unique<Win32Mapping>(static_cast<char*>(view), size, section, own, written);
}

class Win32File final : public File {
public:
    Win32File(HANDLE handle, bool append) : handle_(handle), append_(append) {}
    ~Win32File() override {
        // Closing must not disturb the error code a caller is about to read.
        DWORD saved = ::GetLastError();
        ::CloseHandle(handle_);
        ::SetLastError(saved);
    }
    int64_t Read(void* buffer, size_t n) override {
        DWORD want = n > kMaxChunk ? kMaxChunk : static_cast<DWORD>(n);
        DWORD got = 0;
        if (!::ReadFile(handle_, buffer, want, &got, nullptr)) {
            // A pipe whose writer has gone is at its end, not broken.
            if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF)
                return 0;
            return -1;
        }
        return static_cast<int64_t>(got);
    }
    bool Write(const void* data, size_t n) override {
        if (append_) {
            // Every write of an appending file goes to its current end, as with O_APPEND.
            LARGE_INTEGER zero;
            zero.QuadPart = 0;
            if (!::SetFilePointerEx(handle_, zero, nullptr, FILE_END)) return false;
        }
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            DWORD want = n > kMaxChunk ? kMaxChunk : static_cast<DWORD>(n);
            DWORD put = 0;
            if (!::WriteFile(handle_, p, want, &put, nullptr)) return false;
            if (put == 0) {
                ::SetLastError(ERROR_WRITE_FAULT);
                return false;
            }
            p += put;
            n -= put;
        }
        return true;
    }
    // WriteFile hands the data to the system cache, where every other reader sees it at once;
    // like the POSIX side, nothing is held back in this process. FlushFileBuffers would force
    // each call to the disk, which the log (one flush per line) cannot afford.
    bool Flush() override { return true; }
    int64_t Seek(uint64_t position) override {
        if (position > static_cast<uint64_t>(INT64_MAX)) {
            ::SetLastError(ERROR_NEGATIVE_SEEK);
            return -1;
        }
        LARGE_INTEGER to, reached;
        to.QuadPart = static_cast<LONGLONG>(position);
        if (!::SetFilePointerEx(handle_, to, &reached, FILE_BEGIN)) return -1;
        return static_cast<int64_t>(reached.QuadPart);
    }
    int64_t Tell() override {
        LARGE_INTEGER zero, reached;
        zero.QuadPart = 0;
        if (!::SetFilePointerEx(handle_, zero, &reached, FILE_CURRENT)) return -1;
        return static_cast<int64_t>(reached.QuadPart);
    }
    int64_t Size() override {
        LARGE_INTEGER size;
        if (!::GetFileSizeEx(handle_, &size)) return -1;
        return static_cast<int64_t>(size.QuadPart);
    }
    std::unique_ptr<FileMapping> MapPrivate(uint64_t size) override {
        return MapWhole(handle_, size);
    }

private:
    HANDLE handle_;
    bool append_;
};

bool HasWildcard(const std::string& path) {
    return path.find_first_of("*?") != std::string::npos;
}

EntryKind PlainKind(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
    return EntryKind::kFile;
}

// "X:\" (or "X:/", with any number of separators): a volume root, never a link. wine marks
// its drive roots as reparse points because they are symbolic links on the host.
bool IsDriveRoot(const std::string& path) {
    if (path.size() < 3 || path[1] != ':') return false;
    for (size_t i = 2; i < path.size(); ++i)
        if (!IsPathSeparator(path[i])) return false;
    return true;
}

// The kind of an entry whose attributes carry FILE_ATTRIBUTE_REPARSE_POINT. A reparse point
// that stands for another name (symbolic link, junction, mount point) is a link; others (cloud
// placeholders, deduplicated files) are the files and folders they hold. The tag is read from
// the reparse point itself, opened without following it. Whenever the tag cannot be had, or
// the handle no longer reports a reparse point (the link was followed after all, as wine
// does), the entry is taken for a link, so that it is never followed.
EntryKind ReparseKind(const std::string& path, DWORD attributes) {
    if (IsDriveRoot(path)) return PlainKind(attributes);
    DWORD saved = ::GetLastError();
    EntryKind kind = EntryKind::kLink;
    HANDLE h = ::CreateFileA(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        FILE_ATTRIBUTE_TAG_INFO info;
        if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
            (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !IsReparseTagNameSurrogate(info.ReparseTag))
            kind = PlainKind(attributes);
        ::CloseHandle(h);
    }
    ::SetLastError(saved);
    return kind;
}

DWORD Attributes(const std::string& path) {
    if (path.empty() || HasWildcard(path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return INVALID_FILE_ATTRIBUTES;
    }
    return ::GetFileAttributesA(path.c_str());
}

// Runs a "fill this buffer" system call with a growing buffer. The call returns the length
// written (without the zero) when the buffer was big enough, else the size it needs, 0 on
// failure.
template <typename Call> bool QueryText(Call call, std::string* out) {
    std::string buf(MAX_PATH + 1, '\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD n = call(&buf[0], static_cast<DWORD>(buf.size()));
        if (n == 0) return false;
        if (n < buf.size()) {
            buf.resize(n);
            *out = buf;
            return true;
        }
        buf.assign(static_cast<size_t>(n) + 1, '\0');
    }
    return false;
}

} // namespace

std::unique_ptr<File> OpenFile(const std::string& path, OpenMode mode) {
    // Others may read, write and delete the file while it is open, as they may on POSIX.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
    case OpenMode::kReadShared:
    case OpenMode::kReadRegular:
        break;
    case OpenMode::kAppend:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        break;
    case OpenMode::kTruncate:
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
    case OpenMode::kCreateNewPublic:
    case OpenMode::kCreateNew:
        // CREATE_NEW fails on any existing name, a link included, and never follows one. The
        // file gets the folder's inherited ACL, which on the temporary folder under the user's
        // profile already keeps other users out.
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_NEW;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        break;
    }
    if (path.empty() || HasWildcard(path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, so every mode refuses one.
    HANDLE h = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // A pipe, a console or another device is not a file of the disk.
    if (mode == OpenMode::kReadRegular && ::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        ::SetLastError(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    return std::make_unique<Win32File>(h, mode == OpenMode::kAppend);
}

EntryKind Inspect(const std::string& path) {
    DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kNone;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ReparseKind(path, attributes);
    return PlainKind(attributes);
}

bool Exists(const std::string& path) {
    return Inspect(path) != EntryKind::kNone;
}
bool IsFolder(const std::string& path) {
    return Inspect(path) == EntryKind::kFolder;
}

// The folder gets the ACL it inherits from its parent in either case; the temporary folders
// this is used for lie under the user's profile, whose ACL already admits only that user (and
// the system and administrators).
bool CreateFolder(const std::string& path, bool /*ownerOnly*/) {
    if (path.empty() || HasWildcard(path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return ::CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool RemoveFolder(const std::string& path) {
    // A link to a folder is not a folder; DeleteFile removes it.
    if (Inspect(path) == EntryKind::kLink) {
        ::SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return ::RemoveDirectoryA(path.c_str()) != 0;
}

bool DeleteFile(const std::string& path) {
    DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    EntryKind kind = Inspect(path);
    if (kind == EntryKind::kFolder) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // A link to a folder (symbolic link or junction) is removed as a folder entry; both calls
    // remove the link itself, never what it points to.
    if (kind == EntryKind::kLink && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ::RemoveDirectoryA(path.c_str()) != 0;
    return ::DeleteFileA(path.c_str()) != 0;
}

bool RenameReplace(const std::string& from, const std::string& to) {
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool ListFolder(const std::string& path, std::vector<FolderEntry>* entries) {
    entries->clear();
    if (path.empty() || HasWildcard(path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    std::string pattern = path;
    if (!IsPathSeparator(pattern.back())) pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA data;
    HANDLE h = ::FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty drive root has no "." entry, so nothing at all is found in it.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
            ::SetLastError(ERROR_SUCCESS);
            return true;
        }
        return false;
    }
    bool ok = true;
    do {
        if (std::strcmp(data.cFileName, ".") == 0 || std::strcmp(data.cFileName, "..") == 0)
            continue;
        FolderEntry entry;
        entry.name = data.cFileName;
        entry.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                         ? ReparseKind(pattern.substr(0, pattern.size() - 1) + entry.name,
                                       data.dwFileAttributes)
                         : PlainKind(data.dwFileAttributes);
        entries->push_back(std::move(entry));
    } while (::FindNextFileA(h, &data));
    if (::GetLastError() != ERROR_NO_MORE_FILES) ok = false;
    DWORD saved = ::GetLastError();
    ::FindClose(h);
    ::SetLastError(saved);
    return ok;
}

bool FreeSpace(const std::string& path, uint64_t* bytes) {
    // The call wants a folder; for a file, ask about the folder that holds it. UNC roots need
    // their trailing separator.
    std::string folder = path;
    DWORD attributes = Attributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        size_t cut = folder.size();
        while (cut > 0 && !IsPathSeparator(folder[cut - 1]))
            --cut;
        folder.resize(cut);
    }
    if (!folder.empty() && !IsPathSeparator(folder.back()) && folder.back() != ':') folder += '\\';
    ULARGE_INTEGER available, total, free;
    if (!::GetDiskFreeSpaceExA(folder.empty() ? nullptr : folder.c_str(), &available, &total,
                               &free))
        return false;
    *bytes = available.QuadPart;
    return true;
}

bool DefaultLogFolders(std::vector<std::string>* folders) {
    folders->clear();
    // The list is "C:\<0>D:\<0>...<0>"; at most 1,023 characters of it are used.
    char list[1024];
    DWORD n = ::GetLogicalDriveStringsA(sizeof list - 1, list);
    if (n == 0 || n >= sizeof list) return false;
    list[n] = 0;
    for (const char* root = list; *root; root += std::strlen(root) + 1) {
        // Only fixed disks: removable and network drives may prompt, hang or be read-only.
        if (::GetDriveTypeA(root) == DRIVE_FIXED) folders->push_back(root);
    }
    return true;
}

bool GetEnv(const std::string& name, std::string* value) {
    if (name.empty()) return false;
    std::string buf(256, '\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD n = ::GetEnvironmentVariableA(name.c_str(), &buf[0], static_cast<DWORD>(buf.size()));
        if (n == 0) {
            // A variable that is set but empty also gives 0; only then is the error clear.
            if (::GetLastError() != ERROR_SUCCESS) return false;
            value->clear();
            return true;
        }
        if (n < buf.size()) {
            buf.resize(n);
            *value = buf;
            return true;
        }
        buf.assign(static_cast<size_t>(n) + 1, '\0');
    }
    return false;
}

bool TempFolder(std::string* path) {
    std::string v;
    if (!QueryText([](char* b, DWORD n) { return ::GetTempPathA(n, b); }, &v) || v.empty())
        return false;
    // Trailing separators go, but a drive root keeps its own ("C:\").
    while (v.size() > 1 && IsPathSeparator(v.back()) && v[v.size() - 2] != ':')
        v.pop_back();
    *path = v;
    return true;
}

bool CurrentFolder(std::string* path) {
    return QueryText([](char* b, DWORD n) { return ::GetCurrentDirectoryA(n, b); }, path);
}

bool SystemFolder(std::string* path) {
    return QueryText([](char* b, DWORD n) { return ::GetSystemDirectoryA(b, n); }, path);
}

bool WindowsFolder(std::string* path) {
    return QueryText([](char* b, DWORD n) { return ::GetWindowsDirectoryA(b, n); }, path);
}

bool ComputerName(std::string* name) {
    char buf[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = sizeof buf;
    if (!::GetComputerNameA(buf, &n)) return false;
    name->assign(buf, n < sizeof buf ? n : sizeof buf - 1);
    return true;
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(::GetCurrentProcessId());
}

std::time_t Now() {
    return std::time(nullptr);
}

void SleepMilliseconds(unsigned milliseconds) {
    ::Sleep(milliseconds);
}

bool ToLocalTime(std::time_t t, LocalTime* out) {
    // Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01, and FILETIME ticks per second.
    constexpr int64_t kEpochShift = 11644473600LL;
    constexpr int64_t kTicks = 10000000LL;
    int64_t seconds = static_cast<int64_t>(t);
    if (seconds < -kEpochShift || seconds > INT64_MAX / kTicks - kEpochShift) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    uint64_t ticks = static_cast<uint64_t>(seconds + kEpochShift) * static_cast<uint64_t>(kTicks);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME utc, local;
    if (!::FileTimeToSystemTime(&ft, &utc)) return false;
    // The time zone's rules for that date, daylight saving time included.
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
    out->year = local.wYear;
    out->month = local.wMonth;
    out->day = local.wDay;
    out->hour = local.wHour;
    out->minute = local.wMinute;
    out->second = local.wSecond;
    return true;
}

uint32_t LastError() {
    return static_cast<uint32_t>(::GetLastError());
}
void ClearLastError() {
    ::SetLastError(ERROR_SUCCESS);
}
void RestoreLastError(uint32_t code) {
    ::SetLastError(static_cast<DWORD>(code));
}

bool ErrorText(uint32_t code, std::string* text) {
    if (code == 0) return false;
    char buf[4096];
    DWORD n =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
    if (n == 0 || n >= sizeof buf) return false;
    // System texts end in CR LF (often after a full stop and a blank); POSIX texts do not.
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' '))
        --n;
    if (n == 0) return false;
    text->assign(buf, n);
    return true;
}

struct RecursiveLock::Impl {
    CRITICAL_SECTION section; // re-entrant for the thread that holds it
    Impl() { ::InitializeCriticalSection(&section); }
    ~Impl() { ::DeleteCriticalSection(&section); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
};
RecursiveLock::RecursiveLock() : impl_(std::make_unique<Impl>()) {}
RecursiveLock::~RecursiveLock() = default;
void RecursiveLock::Lock() {
    ::EnterCriticalSection(&impl_->section);
}
void RecursiveLock::Unlock() {
    ::LeaveCriticalSection(&impl_->section);
}

namespace {
class Win32Library final : public Library {
public:
    explicit Win32Library(HMODULE module) : module_(module) {}
    ~Win32Library() override { ::FreeLibrary(module_); }
    void* Entry(const char* name) override {
        FARPROC p = ::GetProcAddress(module_, name);
        return reinterpret_cast<void*>(p);
    }

private:
    HMODULE module_;
};

// "C:\..." or "C:/..." or a UNC path "\\server\share\..."; anything else depends on the
// current drive or folder or on the search path.
bool IsFullPath(const std::string& path) {
    if (path.size() >= 3 &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && IsPathSeparator(path[2]))
        return true;
    return path.size() >= 3 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) &&
           !IsPathSeparator(path[2]);
}
} // namespace

std::unique_ptr<Library> LoadLibraryAt(const std::string& fullPath) {
    if (!IsFullPath(fullPath) || HasWildcard(fullPath)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The loader wants backslashes; with a full path, LOAD_WITH_ALTERED_SEARCH_PATH makes the
    // library's own folder the first place searched for what it imports.
    std::string path = fullPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    // No "cannot find the file" or "bad image" boxes: a failure is reported by the result.
    DWORD oldMode = 0;
    BOOL modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE h = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    DWORD error = ::GetLastError();
    if (modeSet) ::SetThreadErrorMode(oldMode, nullptr);
    if (!h) {
        ::SetLastError(error);
        return nullptr;
    }
    return std::make_unique<Win32Library>(h);
}

bool ModulePath(const void* address, std::string* path) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCSTR>(address), &module))
        return false;
    // GetModuleFileName returns the full size when it had to cut the name; grow and retry.
    std::string buf(MAX_PATH + 1, '\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD n = ::GetModuleFileNameA(module, &buf[0], static_cast<DWORD>(buf.size()));
        if (n == 0) return false;
        if (n < buf.size()) {
            buf.resize(n);
            *path = buf;
            return true;
        }
        buf.assign(buf.size() * 2, '\0');
    }
    return false;
}

std::string LibraryFileName(const std::string& base) {
    return base + ".dll";
}

void WarningBox(const std::string& title, const std::string& text) {
    ::MessageBoxA(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Only a console counts: _isatty also answers yes for the NUL device, and a pipe (as MSYS
// terminals use) has no console mode.
bool StderrIsTerminal() {
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    return ::GetConsoleMode(h, &mode) != 0;
}

// ---------------------------------------------------------------------------------------------
// Output files

NameLimits NameLimitsIn(const std::string& folder) {
    NameLimits limits;
    // Without the long-path prefix, a path has at most MAX_PATH characters with its zero.
    limits.path = MAX_PATH - 1;
    const std::string asked = folder.empty() ? std::string(".") : folder;
    std::string full;
    if (!HasWildcard(asked) &&
        QueryText(
            [&](char* b, DWORD n) { return ::GetFullPathNameA(asked.c_str(), n, b, nullptr); },
            &full) &&
        full.size() > folder.size()) {
        size_t added = full.size() - folder.size();
        limits.path = added < limits.path ? limits.path - added : 0;
    }
    // 255 characters a name on NTFS, exFAT and FAT32 with long names. The volume is not asked:
    // wine reports on its console for drives whose label it cannot read.
    return limits;
}

size_t CharacterCut(const std::string& name, size_t bytes) {
    if (bytes >= name.size()) return name.size();
    // Walk whole characters of the ANSI code page: a lead byte takes its trail byte along.
    size_t at = 0;
    while (at < name.size()) {
        size_t step = ::IsDBCSLeadByte(static_cast<BYTE>(name[at])) && at + 1 < name.size() ? 2 : 1;
        if (at + step > bytes) break;
        at += step;
    }
    return at;
}

ClaimResult RenameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing name.
    if (::MoveFileExA(from.c_str(), to.c_str(), 0)) return ClaimResult::kClaimed;
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return ClaimResult::kTaken;
    // A folder at the name refuses the move with "access denied".
    if (error == ERROR_ACCESS_DENIED && Exists(to)) {
        ::SetLastError(error);
        return ClaimResult::kTaken;
    }
    ::SetLastError(error);
    return ClaimResult::kFailed;
}

bool LimitPermissions(const std::string&, const std::string&) {
    return true;
}

bool IsDiskFull(uint32_t code) {
    constexpr DWORD kQuotaExceeded = 1295; // ERROR_DISK_QUOTA_EXCEEDED, missing from MinGW
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kQuotaExceeded;
}

namespace {
std::atomic<void (*)()> g_interrupt{nullptr};
std::atomic<bool> g_interrupted{false};

// Runs on a thread the system creates for the event. After the first interrupt the next one
// goes to the system's default handler, which ends the process.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    void (*handler)() = g_interrupt.load();
    if (!handler || g_interrupted.exchange(true)) return FALSE;
    handler();
    return TRUE;
}
} // namespace

bool OnInterrupt(void (*handler)()) {
    g_interrupt.store(handler);
    static std::atomic<bool> installed{false};
    if (installed.load()) return true;
    if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) return false;
    installed.store(true);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Folders held open

namespace {

// One entry of a folder: not empty, no separator, no wildcard, not "." or "..".
bool PlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("\\/:*?") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The attributes of an open handle (with FILE_ATTRIBUTE_REPARSE_POINT when the handle is the
// reparse point itself).
bool HandleAttributes(HANDLE h, DWORD* attributes) {
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
    *attributes = info.FileAttributes;
    return true;
}

// Whether the SID is the process token's user or its default owner (an elevated
// administrator's new files belong to the Administrators group).
bool IsOwnSid(PSID sid) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    bool own = false;
    for (TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        ::GetTokenInformation(token, which, nullptr, 0, &size);
        if (size == 0 || size > 65536) continue;
        std::vector<unsigned char> buffer(size);
        if (!::GetTokenInformation(token, which, buffer.data(), size, &size)) continue;
        PSID candidate = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                            : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        if (candidate && ::EqualSid(candidate, sid)) own = true;
    }
    ::CloseHandle(token);
    return own;
}

// Opens a folder as itself. The handle shares reading and writing but not deletion: while it
// is open, the folder cannot be renamed, removed or replaced by a link.
HANDLE OpenFolderHandle(const std::string& path, bool followLink) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    if (!followLink) {
        DWORD attributes = Attributes(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) return INVALID_HANDLE_VALUE;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            ::SetLastError(ERROR_DIRECTORY);
            return INVALID_HANDLE_VALUE;
        }
    }
    HANDLE h =
        ::CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    DWORD attributes = 0;
    // Checked again on the handle: whatever was opened must be a folder, and, unless links are
    // followed, not a reparse point of any kind.
    if (!HandleAttributes(h, &attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (!followLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        ::CloseHandle(h);
        ::SetLastError(ERROR_DIRECTORY);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

class Win32Folder final : public Folder {
public:
    Win32Folder(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    ~Win32Folder() override {
        DWORD saved = ::GetLastError();
        ::CloseHandle(handle_);
        ::SetLastError(saved);
    }
    Win32Folder(const Win32Folder&) = delete;
    Win32Folder& operator=(const Win32Folder&) = delete;

    const std::string& Path() const override { return path_; }

    bool Access(FolderAccess* access) override {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD r = ::GetSecurityInfo(handle_, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                    nullptr, nullptr, nullptr, &descriptor);
        if (r != ERROR_SUCCESS) {
            ::SetLastError(r);
            return false;
        }
        access->ownedByUser = owner && IsOwnSid(owner);
        access->ownerOnly = true;
        ::LocalFree(descriptor);
        return true;
    }

    bool MakeOwnerOnly() override { return true; }

    EntryKind Kind(const std::string& name) override {
        if (!PlainName(name)) return EntryKind::kNone;
        return Inspect(Child(name));
    }

    bool List(std::vector<FolderEntry>* entries) override { return ListFolder(path_, entries); }

    std::unique_ptr<Folder> OpenSubfolder(const std::string& name) override {
        if (!PlainName(name)) {
            ::SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        std::string path = Child(name);
        HANDLE h = OpenFolderHandle(path, false);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        return std::make_unique<Win32Folder>(h, path);
    }

    bool CreateSubfolder(const std::string& name) override {
        if (!PlainName(name)) {
            ::SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        return ::CreateDirectoryA(Child(name).c_str(), nullptr) != 0;
    }

    bool RemoveEntry(const std::string& name) override { return Remove(name, false); }
    bool RemoveEmptyFolder(const std::string& name) override { return Remove(name, true); }

    std::unique_ptr<File> CreateNewFile(const std::string& name) override {
        if (!PlainName(name)) {
            ::SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        // CREATE_NEW fails on any existing name, a link included.
        HANDLE h = ::CreateFileA(Child(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        return std::make_unique<Win32File>(h, false);
    }

private:
    std::string Child(const std::string& name) const {
        if (!path_.empty() && IsPathSeparator(path_.back())) return path_ + name;
        return path_ + '\\' + name;
    }

    // The entry is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and deleted through that
    // handle, so that what is checked is what is deleted. A folder is deleted only when empty.
    bool Remove(const std::string& name, bool folderOnly) {
        if (!PlainName(name)) {
            ::SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        std::string path = Child(name);
        DWORD named = Attributes(path);
        if (named == INVALID_FILE_ATTRIBUTES) return false;
        if (folderOnly &&
            ((named & FILE_ATTRIBUTE_REPARSE_POINT) || !(named & FILE_ATTRIBUTE_DIRECTORY))) {
            ::SetLastError(ERROR_DIRECTORY);
            return false;
        }
        HANDLE h = ::CreateFileA(
            path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD attributes = 0;
        bool ok = HandleAttributes(h, &attributes);
        if (ok && (named & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            // The handle is not the reparse point the name showed: the link was followed (as
            // wine does with host links). Nothing is deleted through it; the layer's own
            // deletion removes the link by its name.
            ::CloseHandle(h);
            return !folderOnly && DeleteFile(path);
        }
        if (ok && folderOnly &&
            ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
             !(attributes & FILE_ATTRIBUTE_DIRECTORY))) {
            ::SetLastError(ERROR_DIRECTORY);
            ok = false;
        }
        if (ok) {
            // The one member is named DeleteFile, which <windows.h> renames: set by position.
            FILE_DISPOSITION_INFO disposition = {TRUE};
            ok = ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition,
                                              sizeof disposition) != 0;
        }
        DWORD saved = ::GetLastError();
        ::CloseHandle(h);
        ::SetLastError(saved);
        return ok;
    }

    HANDLE handle_;
    std::string path_;
};

} // namespace

std::unique_ptr<Folder> OpenFolder(const std::string& path, bool followLink) {
    if (path.empty() || HasWildcard(path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::string at = path;
    while (at.size() > 1 && IsPathSeparator(at.back()) && at[at.size() - 2] != ':')
        at.pop_back();
    // A drive root is never a link (wine marks its roots as reparse points all the same).
    HANDLE h = OpenFolderHandle(at, followLink || IsDriveRoot(at));
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32Folder>(h, at);
}

bool ProcessAlive(unsigned long pid) {
    if (pid == 0 || pid > 0xffffffffUL) return false;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    bool alive = !::GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
    ::CloseHandle(h);
    return alive;
}

namespace {

// A handle closed when it goes out of scope.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~OwnedHandle() {
        if (h_) ::CloseHandle(h_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE Get() const { return h_; }

private:
    HANDLE h_;
};

class Win32Process final : public Process {
public:
    explicit Win32Process(HANDLE process) : process_(process) {}
    ~Win32Process() override {
        if (process_) Wait();
    }
    int Wait() override {
        if (!process_) return status_;
        DWORD code = 0;
        if (::WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0 ||
            !::GetExitCodeProcess(process_, &code))
            status_ = -1;
        else if (code <= 255)
            status_ = static_cast<int>(code);
        else if (code == STATUS_CONTROL_C_EXIT)
            status_ = 130; // ended by Ctrl-C, as 128 + SIGINT
        else
            status_ = 255; // an unhandled exception or a forced end
        ::CloseHandle(process_);
        process_ = nullptr;
        return status_;
    }

private:
    HANDLE process_;
    int status_ = -1;
};

// Appends one argument to a command line so that the C runtime's splitting (the rules of
// CommandLineToArgvW) gives it back unchanged: quoted when it is empty or holds white space or
// a quote; inside the quotes a quote is escaped by a backslash, and backslashes are doubled
// only where they come before a quote (the closing one included).
void AppendArgument(const std::string& argument, std::string* line) {
    if (!line->empty()) line->push_back(' ');
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line->append(argument);
        return;
    }
    line->push_back('"');
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        line->append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(backslashes * 2, '\\');
    line->push_back('"');
}

// An output file of a child: created or truncated, inheritable.
HANDLE OpenChildOutput(const std::string& path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

// The child's standard handles are the only inheritable handles this layer creates, and they
// are closed here as soon as the child has them: a child started later inherits none of an
// earlier one's (callers start children from one thread).
std::unique_ptr<Process> StartProcess(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::string& outPath, const std::string& errPath) {
    if (program.empty() || arguments.empty()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The program's name is split by other rules than the arguments: everything up to the
    // closing quote, with no escapes, so it may hold no quote.
    std::string line = "\"" + arguments[0] + "\"";
    bool valid = arguments[0].find_first_of(std::string("\"\0", 2)) == std::string::npos;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].find('\0') != std::string::npos) valid = false;
        AppendArgument(arguments[i], &line);
    }
    if (!valid || program.find('\0') != std::string::npos) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    OwnedHandle input(::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    OwnedHandle output(OpenChildOutput(outPath));
    OwnedHandle error(OpenChildOutput(errPath));
    if (!input.Get() || !output.Get() || !error.Get()) return nullptr;

    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = output.Get();
    startup.hStdError = error.Get();
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0'); // CreateProcess may write into the command line
    if (!::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &info))
        return nullptr;
    ::CloseHandle(info.hThread);
    return std::make_unique<Win32Process>(info.hProcess);
}

bool SetEnv(const std::string& name, const std::string& value) {
    return ::SetEnvironmentVariableA(name.c_str(), value.c_str()) != 0;
}

void TuneAllocator(char** argv) {
    (void)argv; // the system's heap is used as it is
}

} // namespace platform
