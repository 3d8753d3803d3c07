// POSIX implementation of the operating-system layer.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

// Puts files, private file mappings, folders, child processes, signals and environment access on
// top of POSIX calls. Failures come back as false, null or a special value, and the reason usually
// stays in errno for LastError, which is why many cleanup paths save and restore it. PosixFile
// hands mapping requests to MapWhole, which records the address range in a slot table shared with
// the SIGBUS handler; PosixMapping frees that slot when it is destroyed. Free functions work on
// paths, while PosixFolder works through a descriptor held open, so renaming the folder does not
// redirect it.
extern char** environ;

namespace platform {

const char kPathSeparator = '/';
const char* const kTextLineEnd = "\n";
// A backslash is an ordinary character in a name here, so it does not count.
bool IsPathSeparator(char c) {
    return c == '/';
}

namespace {

// ---------------------------------------------------------------------------------------------
// The guard of the file mappings against a file cut short while it is mapped

// The live mappings, for the SIGBUS handler: it may run on any thread at any time, so it reads
// only these atomics. A slot is free while its begin is 0.
struct CMappingSlot {
    // Stored last when a slot is taken: a handler that loads a nonzero begin with acquire also
    // sees the end stored before it.
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0}; // the whole reservation, zero page past the file included
    // Set by the handler once zeros have replaced file pages, and cleared only when the slot is
    // taken again, so SourceChanged can still report it later.
    std::atomic<bool> changed{false};
};
// The limit on mappings alive at once: with 64 in use, MapWhole returns null for the next one. A
// fixed array lets the handler walk the slots without a lock or an allocation.
constexpr size_t kMappingSlots = 64;
CMappingSlot g_mappingSlots[kMappingSlots];
std::mutex g_mappingSlotsLock; // for taking a slot (the handler never takes it)
// Filled in by sigaction when InstallBusGuard runs; OnBusError passes on the signals that no slot
// accounts for to this action.
struct sigaction g_previousBusAction;
// Has the page-offset bits clear: with 4096-byte pages the low 12 bits are 0. Computed before the
// handler is installed, so the handler needs only an atomic load.
std::atomic<uintptr_t> g_pageMask{0};

// SIGBUS: a read of a mapped file's page that lies past the file's end, now that another process
// has cut the file short. Zero pages go over the rest of that mapping and the read is made
// again; it finds zeros. A fault at any other address, or a signal that another process or
// raise() sent, goes to the handler that was there before.
extern "C" void OnBusError(int signal, siginfo_t* info, void* context) {
    // The interrupted code may be just about to read errno after a failed call, and the mmap below
    // can change it.
    const int saved = errno;
    if (info != nullptr && info->si_code > 0) { // si_code <= 0: sent, not a fault
        const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        for (CMappingSlot& slot : g_mappingSlots) {
            const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
            const uintptr_t end = slot.end.load(std::memory_order_acquire);
            if (begin == 0 || address < begin || address >= end) continue;
            // Rounds down to the start of the page. With 4096-byte pages and a slot from 0x10000
            // to 0x14000, a fault at 0x12345 gives 0x12000, and the 0x2000 bytes from there on are
            // replaced.
            const uintptr_t page = address & g_pageMask.load(std::memory_order_relaxed);
            // MAP_FIXED swaps the pages in place, so pointers into the mapping stay valid. Pages
            // below the fault keep their contents, private writes included.
            void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros == MAP_FAILED) break;
            // Without this mark the reader could not tell the zeros it is about to see from real
            // file contents.
            slot.changed.store(true, std::memory_order_release);
            errno = saved;
            return;
        }
    }
    const struct sigaction& previous = g_previousBusAction;
    // SA_SIGINFO says which of the two handler forms was registered; calling the other form would
    // pass the wrong arguments.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
    } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
               previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else {
        // The system's own action from now on: a fault happens again when the handler returns
        // and ends the process; a sent signal is sent again (it waits until the handler returns).
        ::sigaction(SIGBUS, &previous, nullptr);
        if (info == nullptr || info->si_code <= 0) ::raise(SIGBUS);
    }
    errno = saved;
}

// Installs the handler once per process; false when the system refused.
bool InstallBusGuard() {
    // The initializer of a local static runs once even when several threads arrive together. Its
    // result is kept, so a refusal on the first call holds for the rest of the process.
    static const bool installed = [] {
        // Stored before sigaction: a handler running with a mask of 0 would compute page 0 instead
        // of the faulting page.
        g_pageMask.store(~static_cast<uintptr_t>(PageSize() - 1));
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = OnBusError;
        // SA_ONSTACK uses the thread's alternate signal stack if it has set one up.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &g_previousBusAction) == 0;
    }();
    return installed;
}

// Owns three things that MapWhole obtained: the address reservation, the slot that covers it and a
// descriptor of its own. The destructor gives back all three.
class PosixMapping final : public FileMapping {
public:
    PosixMapping(char* data, uint64_t size, size_t reserved, CMappingSlot& slot, int fd,
                 const struct stat& at)
        : FileMapping(data, size), reserved_(reserved), slot_(slot), fd_(fd), at_(at) {}
    ~PosixMapping() override {
        const int saved = errno;
        // With end at 0 no address is inside the slot, so the handler skips it; begin goes last
        // because 0 there marks the slot free. Both come before munmap, since the system may hand
        // the addresses to another mapping afterwards, and a slot still covering them would let
        // the handler put zeros over it.
        slot_.end.store(0, std::memory_order_release);
        slot_.begin.store(0, std::memory_order_release);
        ::munmap(const_cast<char*>(Data()), reserved_);
        ::close(fd_);
        errno = saved;
    }
    bool SourceChanged() const override {
        // Checked first because zeros may already have been read, whatever size and time the file
        // has now.
        if (slot_.changed.load(std::memory_order_acquire)) return true;
        // Bytes written over in place by another process show through the mapping as well.
        struct stat now;
        // A failing fstat is reported as no change.
        if (::fstat(fd_, &now) != 0) return false;
        return now.st_size != at_.st_size || now.st_mtim.tv_sec != at_.st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != at_.st_mtim.tv_nsec;
    }

protected:
    // Meant for ranges without private writes worth keeping: on Linux the dropped pages are read
    // from the file again at the next access, so such writes are lost. The result of madvise is
    // ignored and errno is left as it was.
    void GiveBackPages(char* begin, size_t length) override {
        const int saved = errno;
        ::madvise(begin, length, MADV_DONTNEED);
        errno = saved;
    }

private:
    // Length of the whole reservation, larger than the size handed to FileMapping; munmap needs it
    // to release the tail as well.
    size_t reserved_;
    CMappingSlot& slot_;
    // A duplicate belonging to the mapping, so SourceChanged still works after the PosixFile has
    // closed its descriptor.
    int fd_;
    // The file's state taken by fstat before it was mapped; SourceChanged compares size and
    // modification time with it.
    struct stat at_;
};

// The lock keeps two threads from taking the same slot. Freeing one needs no lock, as the
// destructor only stores zeros. Returns null when no slot is free.
CMappingSlot* TakeMappingSlot(uintptr_t begin, uintptr_t end) {
    std::lock_guard<std::mutex> hold(g_mappingSlotsLock);
    for (CMappingSlot& slot : g_mappingSlots) {
        if (slot.begin.load(std::memory_order_acquire) != 0) continue;
        // Cleared before begin is published, so a mark left by the slot's former mapping does not
        // show up as a change of the new one.
        slot.changed.store(false, std::memory_order_relaxed);
        slot.end.store(end, std::memory_order_release);
        slot.begin.store(begin, std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

// Reserves address space first and lays the file over its start, so the tail after the file
// belongs to the same reservation. Returns null on any failure, with nothing left mapped or open.
std::unique_ptr<FileMapping> MapWhole(int fd, uint64_t size) {
    const size_t page = PageSize();
    struct stat st;
    // mmap refuses a length of 0, and the upper bound keeps the rounding below from wrapping
    // around. A file shorter than the requested size is refused because its missing pages would
    // fault at once.
    if (size == 0 || size >= SIZE_MAX - page || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < size)
        return nullptr;
    // Without the handler, a file cut short by another process could end this one with SIGBUS, so
    // there is no mapping at all then.
    if (!InstallBusGuard()) return nullptr;
    // The file's pages and then at least one byte more (a zero page when the file ends on a
    // page boundary; the rest of the file's last page otherwise, which the system fills with
    // zeros).
    const size_t reserved = (static_cast<size_t>(size) + 1 + page - 1) / page * page;
    void* base = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    // MAP_FIXED replaces the first part of the reservation. MAP_PRIVATE keeps writes in this
    // process, so PROT_WRITE works even on a descriptor opened only for reading.
    void* file = ::mmap(base, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_FIXED, fd, 0);
    const int own = file == MAP_FAILED ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    CMappingSlot* slot = own < 0 ? nullptr
                                 : TakeMappingSlot(reinterpret_cast<uintptr_t>(base),
                                                   reinterpret_cast<uintptr_t>(base) + reserved);
    // The common exit for a failed file mapping, a failed duplicate and a full slot table. One
    // munmap over the reservation also removes the file pages laid inside it.
    if (slot == nullptr) {
        const int saved = errno;
        if (own >= 0) ::close(own);
        ::munmap(base, reserved);
        errno = saved;
        return nullptr;
    }
    return std::make_unique<PosixMapping>(static_cast<char*>(base), size, reserved, *slot, own, st);
}

// Owns the descriptor given to it and closes it on destruction. Calls interrupted by a signal are
// repeated in Read and Write, so callers do not see EINTR from them.
class PosixFile final : public File {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // Returns the bytes read, which may be fewer than n, 0 at the end of the file or -1 on an
    // error.
    int64_t Read(void* buffer, size_t n) override {
        for (;;) {
            ssize_t got = ::read(fd_, buffer, n);
            if (got < 0 && errno == EINTR) continue;
            return got;
        }
    }
    // The system may accept only part of the data: if 4096 of 10000 bytes go out, the next round
    // writes the remaining 5904. After false, some of the data may already be in the file.
    bool Write(const void* data, size_t n) override {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            ssize_t put = ::write(fd_, p, n);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            p += put;
            n -= static_cast<size_t>(put);
        }
        return true;
    }
    bool Flush() override { return true; } // writes go straight to the system
    int64_t Seek(uint64_t position) override {
        // Positions from 2^63 on do not fit the signed offset and would turn negative in the cast.
        if (position > static_cast<uint64_t>(INT64_MAX)) return -1;
        off_t r = ::lseek(fd_, static_cast<off_t>(position), SEEK_SET);
        return r < 0 ? -1 : static_cast<int64_t>(r);
    }
    int64_t Tell() override {
        off_t r = ::lseek(fd_, 0, SEEK_CUR);
        return r < 0 ? -1 : static_cast<int64_t>(r);
    }
    int64_t Size() override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return -1;
        return static_cast<int64_t>(st.st_size);
    }
    std::unique_ptr<FileMapping> MapPrivate(uint64_t size) override { return MapWhole(fd_, size); }

private:
    int fd_;
};

} // namespace

// Asked of the system once and then kept; 4096 is used if sysconf gives no positive answer.
size_t PageSize() {
    static const size_t page = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<size_t>(size) : size_t{4096};
    }();
    return page;
}

// The mode selects the flags and any test before opening; the two read modes are tested again on
// the open descriptor. On null, errno tells why.
std::unique_ptr<File> OpenFile(const std::string& path, OpenMode mode) {
    int flags = O_CLOEXEC;
    // Only used when the call creates the file, and the process's umask then takes bits away.
    mode_t perms = 0666;
    switch (mode) {
    case OpenMode::kReadShared:
        flags |= O_RDONLY;
        break;
    case OpenMode::kReadRegular: {
        // Opening a FIFO for reading waits for a writer: refuse anything else before opening,
        // and again on the open handle (the entry may have changed in between).
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return nullptr;
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return nullptr;
        }
        // If the entry turned into a FIFO after the stat, O_NONBLOCK makes the open return instead
        // of waiting for a writer. O_NOCTTY keeps a terminal from becoming the controlling
        // terminal.
        flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY;
        break;
    }
    case OpenMode::kAppend:
        // O_APPEND sends writes to the end of the file wherever Seek has moved the position;
        // O_RDWR allows reading what is already there.
        flags |= O_RDWR | O_CREAT | O_APPEND;
        break;
    case OpenMode::kTruncate:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case OpenMode::kCreateNewPublic:
        // O_EXCL makes the open fail with EEXIST if the name is taken, even by a dangling link.
        // This mode differs from kCreateNew only in its permissions.
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    case OpenMode::kCreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        perms = 0600;
        break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, perms);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    // The system lets a folder be opened for reading and fails only at the first read, so folders
    // are turned away here.
    if (mode == OpenMode::kReadShared) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            errno = saved;
            return nullptr;
        }
    }
    // The descriptor is bound to one file, so this answer cannot go stale the way the one by path
    // can. O_NONBLOCK has done its work and is removed again.
    if (mode == OpenMode::kReadRegular) {
        struct stat st;
        int saved = 0;
        if (::fstat(fd, &st) != 0)
            saved = errno;
        else if (!S_ISREG(st.st_mode))
            saved = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
            saved = errno;
        if (saved != 0) {
            ::close(fd);
            errno = saved;
            return nullptr;
        }
    }
    return std::make_unique<PosixFile>(fd);
}

// Uses lstat, so a link is reported as kLink even if its target is a folder or missing. Any
// failure gives kNone, including a parent folder that may not be searched.
EntryKind Inspect(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return EntryKind::kNone;
    if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    if (S_ISREG(st.st_mode)) return EntryKind::kFile;
    return EntryKind::kOther;
}

// True for a dangling link as well, since the link itself is an entry.
bool Exists(const std::string& path) {
    return Inspect(path) != EntryKind::kNone;
}
// False for a link to a folder, because Inspect does not follow links.
bool IsFolder(const std::string& path) {
    return Inspect(path) == EntryKind::kFolder;
}

bool CreateFolder(const std::string& path, bool ownerOnly) {
    return ::mkdir(path.c_str(), ownerOnly ? 0700 : 0777) == 0;
}

bool RemoveFolder(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

// A folder gets EISDIR here, as the error unlink gives for one differs between systems. A link to
// a folder passes the test, and unlink then removes the link, not its target.
bool DeleteFile(const std::string& path) {
    if (Inspect(path) == EntryKind::kFolder) {
        errno = EISDIR;
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

// An existing target is replaced in one step, so others see either the old or the new file.
// Between two file systems rename fails with EXDEV.
bool RenameReplace(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Entries come in the system's order, unsorted, and links are not followed. One that disappears
// between readdir and Inspect is listed as kNone.
bool ListFolder(const std::string& path, std::vector<FolderEntry>* entries) {
    entries->clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    while (struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        FolderEntry entry;
        entry.name = e->d_name;
        entry.kind = Inspect(path + "/" + entry.name);
        entries->push_back(std::move(entry));
    }
    ::closedir(dir);
    return true;
}

// Counts the blocks open to ordinary users, without those reserved for root, in units of f_frsize:
// 1000 blocks of 4096 bytes give 4,096,000.
bool FreeSpace(const std::string& path, uint64_t* bytes) {
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) return false;
    *bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return true;
}

// Candidates are tried in order: current folder, HOME, temporary folder. One that is not a folder,
// or whose text is already listed, is left out, so starting in HOME gives at most two. The result
// is true even with an empty list.
bool DefaultLogFolders(std::vector<std::string>* folders) {
    folders->clear();
    std::string candidate;
    auto add = [folders](const std::string& f) {
        if (f.empty() || !IsFolder(f)) return;
        for (const std::string& seen : *folders)
            if (seen == f) return;
        folders->push_back(f);
    };
    if (CurrentFolder(&candidate)) add(candidate);
    if (GetEnv("HOME", &candidate)) add(candidate);
    if (TempFolder(&candidate)) add(candidate);
    return true;
}

// A variable set to nothing gives true and an empty value. When it is not set, the value is left
// untouched.
bool GetEnv(const std::string& name, std::string* value) {
    const char* v = std::getenv(name.c_str());
    if (!v) return false;
    *value = v;
    return true;
}

// Trailing slashes go, so "/var/tmp//" becomes "/var/tmp", while a lone "/" stays. Whether the
// folder exists is not checked.
bool TempFolder(std::string* path) {
    std::string v;
    if (!GetEnv("TMPDIR", &v) || v.empty()) v = "/tmp";
    while (v.size() > 1 && v.back() == '/')
        v.pop_back();
    *path = v;
    return true;
}

bool CurrentFolder(std::string* path) {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return false;
    *path = buf;
    return true;
}

bool SystemFolder(std::string*) {
    return false;
}
bool WindowsFolder(std::string*) {
    return false;
}

bool ComputerName(std::string* name) {
    char buf[256];
    if (::gethostname(buf, sizeof buf) != 0) return false;
    // A host name cut to fit the buffer may come without its terminating zero.
    buf[sizeof buf - 1] = 0;
    *name = buf;
    return true;
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(::getpid());
}

std::time_t Now() {
    return std::time(nullptr);
}

// 1500 becomes 1 second and 500,000,000 nanoseconds. When a signal interrupts nanosleep, it writes
// the time left into ts, so the repeated call sleeps only the rest.
void SleepMilliseconds(unsigned milliseconds) {
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool ToLocalTime(std::time_t t, LocalTime* out) {
    struct tm tmv;
    if (!::localtime_r(&t, &tmv)) return false;
    // The system counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    out->year = tmv.tm_year + 1900;
    out->month = tmv.tm_mon + 1;
    out->day = tmv.tm_mday;
    out->hour = tmv.tm_hour;
    out->minute = tmv.tm_min;
    out->second = tmv.tm_sec;
    return true;
}

// errno belongs to the calling thread, so the code must be fetched on the thread that failed and
// before another call changes it.
uint32_t LastError() {
    return static_cast<uint32_t>(errno);
}
void ClearLastError() {
    errno = 0;
}
void RestoreLastError(uint32_t code) {
    errno = static_cast<int>(code);
}

bool ErrorText(uint32_t code, std::string* text) {
    if (code == 0) return false;
    char buf[1024];
    buf[0] = 0;
    // The XSI form returns an int, the GNU form a pointer; handle both.
    auto r = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
    const char* msg = buf;
    if constexpr (std::is_pointer_v<decltype(r)>) msg = r;
    if (!msg || !*msg) return false;
    *text = msg;
    return true;
}

// Recursive: the thread holding it may lock again, and the lock is free only after as many calls
// of Unlock.
struct RecursiveLock::Impl {
    std::recursive_mutex mutex;
};
RecursiveLock::RecursiveLock() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because deleting through the unique_ptr needs the full
// type.
RecursiveLock::~RecursiveLock() = default;
void RecursiveLock::Lock() {
    impl_->mutex.lock();
}
void RecursiveLock::Unlock() {
    impl_->mutex.unlock();
}

namespace {
// Owns the dlopen handle. Pointers obtained from Entry must not be used once this object is gone,
// as dlclose may unload the code behind them.
class PosixLibrary final : public Library {
public:
    explicit PosixLibrary(void* handle) : handle_(handle) {}
    ~PosixLibrary() override { ::dlclose(handle_); }
    void* Entry(const char* name) override { return ::dlsym(handle_, name); }

private:
    void* handle_;
};
} // namespace

std::unique_ptr<Library> LoadLibraryAt(const std::string& fullPath) {
    // Only absolute paths: dlopen searches the system's library folders for a bare name, and a
    // relative path would depend on the current folder.
    if (fullPath.empty() || fullPath[0] != '/') return nullptr;
    if (Inspect(fullPath) == EntryKind::kNone) return nullptr;
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the library's symbols from being used for libraries loaded later.
    void* h = ::dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    return std::make_unique<PosixLibrary>(h);
}

// Finds the loaded program or library that contains the address. Its recorded name may be
// relative, as for a program started as "./tool", and is then resolved against the folder that is
// current at the time of this call.
bool ModulePath(const void* address, std::string* path) {
    Dl_info info;
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return false;
    std::string p = info.dli_fname;
    if (!p.empty() && p[0] != '/') {
        char buf[PATH_MAX];
        if (!::realpath(p.c_str(), buf)) return false;
        p = buf;
    }
    *path = p;
    return true;
}

std::string LibraryFileName(const std::string& base) {
    return "lib" + base + ".so";
}

// Writes to standard error instead of showing a window. Line breaks inside turn into spaces, so a
// message stays on one line: "A" with "x\ny" becomes "A: x y".
void WarningBox(const std::string& title, const std::string& text) {
    std::string line = title + ": " + text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line += '\n';
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
}

bool StderrIsTerminal() {
    return ::isatty(2) == 1;
}

// ---------------------------------------------------------------------------------------------
// Output files

NameLimits NameLimitsIn(const std::string& folder) {
    NameLimits limits;
    errno = 0;
    long component = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both for a failure and for no fixed limit; in either case the value
    // NameLimits started with stays.
    if (component > 0) limits.component = static_cast<size_t>(component);
    limits.path = PATH_MAX - 1; // a path handed to the system, without its terminating zero
    return limits;
}

// Returns a length of at most the given bytes. In "aé" (61 C3 A9) a limit of 2 points at A9, a
// continuation byte, so the cut moves back to 1 and only "a" is kept.
size_t CharacterCut(const std::string& name, size_t bytes) {
    if (bytes >= name.size()) return name.size();
    size_t cut = bytes;
    // Never end inside a UTF-8 sequence: back up over continuation bytes to its lead byte.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

// Moves a file only if the target name is free, without a gap between test and claim: the kernel
// checks in the same step. In the fallback link fails on an existing name, and for a moment the
// file has both names.
ClaimResult RenameNoReplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return ClaimResult::kClaimed;
    if (errno == EEXIST) return ClaimResult::kTaken;
    // File systems without the flag answer EINVAL; a hard link claims the name there.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return ClaimResult::kFailed;
#endif
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? ClaimResult::kTaken : ClaimResult::kFailed;
    ::unlink(from.c_str());
    return ClaimResult::kClaimed;
}

// Takes from group and others whatever the model does not grant, and adds nothing: a 0664 file
// with a 0640 model becomes 0640, while 0600 with a 0644 model stays 0600. Owner bits are kept.
// Links are followed for the model only.
bool LimitPermissions(const std::string& path, const std::string& model) {
    struct stat source, target;
    if (::stat(model.c_str(), &source) != 0 || ::lstat(path.c_str(), &target) != 0) return false;
    if (!S_ISREG(target.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const mode_t owner = target.st_mode & S_IRWXU;
    const mode_t others = target.st_mode & source.st_mode & (S_IRWXG | S_IRWXO);
    // The mask includes the set-ID and sticky bits, so a file carrying one does not match and
    // chmod clears it.
    if ((target.st_mode & 07777) == (owner | others)) return true;
    return ::chmod(path.c_str(), owner | others) == 0;
}

// A used-up quota counts as a full disk: for the writer the effect is the same.
bool IsDiskFull(uint32_t code) {
    return code == ENOSPC || code == EDQUOT;
}

namespace {
// Called from inside the signal handler, so the function may do only what is async-signal-safe,
// such as setting a flag.
void (*g_interrupt)() = nullptr;
extern "C" void OnSignal(int) {
    // From now on either signal ends the process at once (both calls are async-signal-safe).
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    if (g_interrupt) g_interrupt();
}
} // namespace

bool OnInterrupt(void (*handler)()) {
    // Stored before the handler is installed, so a signal arriving right afterwards already finds
    // it. With null, the first signal does nothing and the second ends the process.
    g_interrupt = handler;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    // The flags stay 0, without SA_RESTART, so a signal can make blocking calls return EINTR; the
    // retry loops around read, write and open deal with that.
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

// ---------------------------------------------------------------------------------------------
// Folders held open

namespace {

// One entry of a folder: not empty, no separator, not "." or "..".
bool PlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A separator would lead out of the folder held open. A zero byte would end the name early in
    // c_str(), so the system would act on a different entry than the one named.
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

EntryKind KindOf(mode_t mode) {
    if (S_ISLNK(mode)) return EntryKind::kLink;
    if (S_ISDIR(mode)) return EntryKind::kFolder;
    if (S_ISREG(mode)) return EntryKind::kFile;
    return EntryKind::kOther;
}

// A relative path starts from the descriptor at, or from the current folder with AT_FDCWD.
// O_NOFOLLOW concerns only the last part of the path; links earlier in it are still followed.
int OpenFolderAt(int at, const char* path, bool followLink) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd;
    do {
        fd = ::openat(at, path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// System calls go through fd_, so they keep reaching the same folder even if it is renamed or
// another takes its path. path_ is only text for Path and for naming subfolders. Names from the
// caller must pass PlainName first.
class PosixFolder final : public Folder {
public:
    PosixFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixFolder() override { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    PosixFolder(const PosixFolder&) = delete;
    PosixFolder& operator=(const PosixFolder&) = delete;

    const std::string& Path() const override { return path_; }

    bool Access(FolderAccess* access) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        access->ownedByUser = st.st_uid == ::geteuid();
        // True only if group and others have no bits at all: 0700 passes, 0750 leaves 050 and does
        // not.
        access->ownerOnly = (st.st_mode & 077) == 0;
        return true;
    }

    bool MakeOwnerOnly() override { return ::fchmod(fd_, 0700) == 0; }

    // kNone also stands for a name that PlainName refuses; errno is not set in that case.
    EntryKind Kind(const std::string& name) override {
        struct stat st;
        if (!PlainName(name) || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::kNone;
        return KindOf(st.st_mode);
    }

    // Opening anew, rather than duplicating the descriptor, gives the listing its own read
    // position, so a second call starts from the first entry again. After a read error the entries
    // found so far remain in the vector.
    bool List(std::vector<FolderEntry>* entries) override {
        entries->clear();
        // The listing gets a descriptor of its own (closedir closes it); "." reopens this
        // folder itself, never a path.
        int fd = OpenFolderAt(fd_, ".", true);
        if (fd < 0) return false;
        DIR* dir = ::fdopendir(fd);
        // fdopendir takes over the descriptor only when it succeeds, so it has to be closed here.
        if (!dir) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must be 0 before the call.
        errno = 0;
        while (struct dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            FolderEntry entry;
            entry.name = e->d_name;
            entry.kind = Kind(entry.name);
            entries->push_back(std::move(entry));
            // Kind may have left an error behind, for example ENOENT for an entry just deleted,
            // which would make the normal end look like a failure.
            errno = 0;
        }
        bool ok = errno == 0;
        int saved = errno;
        ::closedir(dir);
        errno = saved;
        return ok;
    }

    std::unique_ptr<Folder> OpenSubfolder(const std::string& name) override {
        if (!PlainName(name)) {
            errno = EINVAL;
            return nullptr;
        }
        // O_NOFOLLOW with O_DIRECTORY: a link fails (ELOOP), so does a file (ENOTDIR).
        int fd = OpenFolderAt(fd_, name.c_str(), false);
        if (fd < 0) return nullptr;
        // The subfolder has a descriptor of its own and may outlive this object.
        return std::make_unique<PosixFolder>(fd, path_ + "/" + name);
    }

    bool CreateSubfolder(const std::string& name) override {
        if (!PlainName(name)) {
            errno = EINVAL;
            return false;
        }
        return ::mkdirat(fd_, name.c_str(), 0700) == 0;
    }

    // Tries unlink first, so files and links go without a look at their kind; only a refusal leads
    // to the folder case. A folder must be empty, or the last call fails.
    bool RemoveEntry(const std::string& name) override {
        if (!PlainName(name)) {
            errno = EINVAL;
            return false;
        }
        if (::unlinkat(fd_, name.c_str(), 0) == 0) return true;
        // A folder cannot be unlinked (EISDIR on Linux, EPERM elsewhere).
        if (errno != EISDIR && errno != EPERM) return false;
        // EPERM can also mean that a file may not be deleted. Then the caller gets that first
        // error, not one left by Kind.
        int saved = errno;
        if (Kind(name) != EntryKind::kFolder) {
            errno = saved;
            return false;
        }
        return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
    }

    bool RemoveEmptyFolder(const std::string& name) override {
        if (!PlainName(name)) {
            errno = EINVAL;
            return false;
        }
        // AT_REMOVEDIR removes only a folder, never a link (ENOTDIR).
        return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
    }

    // Like OpenFile with kCreateNew, but relative to the folder held open: the name must be free,
    // and only the owner gets access.
    std::unique_ptr<File> CreateNewFile(const std::string& name) override {
        if (!PlainName(name)) {
            errno = EINVAL;
            return nullptr;
        }
        int fd;
        do {
            fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixFile>(fd);
    }

private:
    int fd_;
    std::string path_;
};

} // namespace

std::unique_ptr<Folder> OpenFolder(const std::string& path, bool followLink) {
    if (path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    // Trailing slashes must go: with "link/" the system would follow the link in spite of
    // O_NOFOLLOW. A lone "/" is kept.
    std::string at = path;
    while (at.size() > 1 && at.back() == '/')
        at.pop_back();
    int fd = OpenFolderAt(AT_FDCWD, at.c_str(), followLink);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFolder>(fd, at);
}

bool ProcessAlive(unsigned long pid) {
    // kill takes 0 and negative numbers as process groups, and a value above INT_MAX could turn
    // negative in the cast.
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
    pid_t id = static_cast<pid_t>(pid);
    // Signal 0 sends nothing and only checks. EPERM means the process exists but may not be
    // signalled by this user. A child that has ended but was not waited for still counts as alive.
    if (::kill(id, 0) == 0) return true;
    return errno == EPERM;
}

namespace {

// Owns a child process until it has been waited for. Destroying the object blocks until the child
// ends, so no zombie is left behind.
class PosixProcess : public Process {
public:
    explicit PosixProcess(pid_t pid) : pid_(pid) {}
    ~PosixProcess() override {
        if (pid_ > 0) Wait();
    }
    // Gives the exit code, or 128 plus the signal number for a child ended by a signal, so SIGKILL
    // (9) gives 137; -1 if waitpid fails. Later calls return the stored result.
    int Wait() override {
        if (pid_ <= 0) return status_;
        int raw = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &raw, 0);
        } while (got < 0 && errno == EINTR);
        // Once collected, the number may be given to another process, so it must not be waited for
        // again.
        pid_ = 0;
        if (got < 0)
            status_ = -1;
        else if (WIFEXITED(raw))
            status_ = WEXITSTATUS(raw);
        else if (WIFSIGNALED(raw))
            status_ = 128 + WTERMSIG(raw);
        else
            status_ = -1;
        return status_;
    }

private:
    pid_t pid_;
    int status_ = -1;
};

} // namespace

// The program is a path, not looked up in PATH, and arguments is passed whole, so its first
// element is what the child sees as argv[0].
std::unique_ptr<Process> StartProcess(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::string& outPath, const std::string& errPath) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // The child's argument list ends at this null. The other pointers lead into the strings of
    // arguments, which outlive the spawn call.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return nullptr;
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    // The child reads an immediate end of file on standard input, and its two output files are
    // emptied or created with 0600. If an action cannot be added, nothing is started.
    bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                 posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), flags, 0600) == 0 &&
                 posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), flags, 0600) == 0;
    pid_t pid = 0;
    if (ready)
        ready = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!ready) return nullptr;
    return std::make_unique<PosixProcess>(pid);
}

bool SetEnv(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

// glibc reads this variable only at program start, so the process sets it and executes itself
// again with the same arguments. Call it first thing in main: after a successful execv nothing
// done before survives in memory.
void TuneAllocator(char** argv) {
#if defined(__GLIBC__) && defined(__linux__)
    static const char kVariable[] = "GLIBC_TUNABLES";
    // Each setting with its value; one the user gave already is left as the user gave it.
    static const char* const kSettings[][2] = {
        {"glibc.malloc.tcache_count", "1000"},
        // Blocks of 128 KiB and more always get pages of their own, given back when freed;
        // otherwise glibc raises that bound as such blocks are freed, and the large decoded
        // buffers then stay in the heap as holes that the peak carries (about 9 MB on a
        // 120 MB file).
        {"glibc.malloc.mmap_threshold", "131072"},
    };
    if (!argv || !argv[0]) return;
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && *preload) return;
    const char* current = std::getenv(kVariable);
    // Copied because the setenv below may invalidate the pointer from getenv; the copy also
    // restores the variable if execv fails.
    const std::string previous = current ? current : "";
    std::string tuned = previous;
    // With the variable unset this gives
    // "glibc.malloc.tcache_count=1000:glibc.malloc.mmap_threshold=131072". If the user already set
    // tcache_count, only the second is added after a colon.
    for (const auto& setting : kSettings) {
        if (previous.find(setting[0]) != std::string::npos) continue;
        if (!tuned.empty()) tuned += ':';
        tuned += setting[0];
        tuned += '=';
        tuned += setting[1];
    }
    // This also ends the cycle: the restarted process finds both names in the variable, adds
    // nothing and carries on.
    if (tuned == previous) return; // set already (by the user, or after the new start)
    if (::setenv(kVariable, tuned.c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not started again: on as it is, with the environment as it was.
    if (current)
        ::setenv(kVariable, previous.c_str(), 1);
    else
        ::unsetenv(kVariable);
#else
    (void)argv;
#endif
}

} // namespace platform
