#include "Common/logger/tempstore.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Common/logger/logger.h"
#include "platform/platform.h"

namespace {

// Deeper trees than this are not emptied: nothing the storage creates is nested so deeply.
constexpr int kMaxDepth = 64;

std::string Join(const std::string& folder, const std::string& name) {
    return folder + platform::kPathSeparator + name;
}

// The product's short name: its log base name without the first four characters, at most
// nine characters ("DEBUG" gives "G").
std::string ShortName(int productNumber) {
    std::string base = LogBaseName(productNumber);
    if (base.size() <= 4) return std::string();
    return base.substr(4, 9);
}

bool BaseFolderUsable(const std::string& folder) {
    if (folder.empty()) return false;
    platform::EntryKind kind = platform::Inspect(folder);
    if (kind == platform::EntryKind::kFolder) return true;
    // A configured base folder may itself be a link to a folder (the system's temporary folder
    // is one on some systems); what the storage creates below it never is.
    std::vector<platform::FolderEntry> entries;
    return kind == platform::EntryKind::kLink && platform::ListFolder(folder, &entries);
}

// The decimal value at the start of the text, bounded so that it cannot overflow.
long LeadingNumber(const std::string& text) {
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value > 100000000L) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool MatchesOldFile(const std::string& name) {
    const size_t n = name.size();
    return n >= 8 && name.compare(0, 4, "tmp_") == 0 && name.compare(n - 4, 4, ".dat") == 0;
}

// Reads 1 to 10 decimal digits at `at`; false when there are none, more, or the value does not
// fit in 32 bits.
bool ReadDigits(const std::string& text, size_t* at, unsigned long* value) {
    size_t start = *at;
    unsigned long long v = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - start < 10) {
        v = v * 10 + static_cast<unsigned>(text[*at] - '0');
        ++*at;
    }
    if (*at == start || (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') ||
        v > 0xffffffffULL)
        return false;
    *value = static_cast<unsigned long>(v);
    return true;
}

// "tmp_<number>": the subfolder of a hundred.
bool IsSubfolderName(const std::string& name) {
    size_t at = 4;
    unsigned long number = 0;
    return name.compare(0, 4, "tmp_") == 0 && ReadDigits(name, &at, &number) && at == name.size();
}

// "tmp_<process id>_<index>.dat", exactly as NewTempFile names a file.
bool ParseTempFileName(const std::string& name, unsigned long* pid) {
    size_t at = 4;
    unsigned long index = 0;
    if (name.compare(0, 4, "tmp_") != 0 || !ReadDigits(name, &at, pid)) return false;
    if (at >= name.size() || name[at] != '_') return false;
    ++at;
    if (!ReadDigits(name, &at, &index)) return false;
    return name.compare(at, std::string::npos, ".dat") == 0;
}

std::string SubfolderName(int number) {
    return "tmp_" + std::to_string(number);
}

} // namespace

void CTempStorage::Log(int level, const char* text) {
    if (log_) log_->Write(level, text);
}

void CTempStorage::LogValue(int level, const char* label, const std::string& value) {
    if (log_) log_->WriteValue(level, label, value.c_str());
}

void CTempStorage::LogNumber(int level, const char* label, long number) {
    if (log_) log_->WriteNumber(level, label, number);
}

void CTempStorage::Refuse(const char* label, const std::string& path, const char* what) {
    LogValue(kLogError, label, path);
    refusal_ = std::string(label) + " [" + path + "]";
    throw std::runtime_error(what);
}

// Why the folder must not be used, null when it may. A folder of the running user's own with
// wider permissions is made owner-only first: only its owner (or an administrator) could have
// widened them, and whatever others put there meanwhile is never followed.
const char* CTempStorage::Unsafe(platform::Folder& folder) {
    platform::FolderAccess access;
    if (!folder.Access(&access)) return "Temp folder cannot be checked, not used:";
    if (!access.ownedByUser) return "Temp folder belongs to another user, not used:";
    if (access.ownerOnly) return nullptr;
    if (!folder.MakeOwnerOnly() || !folder.Access(&access) || !access.ownerOnly)
        return "Temp folder cannot be made owner-only, not used:";
    LogValue(kLogInfo, "Temp folder made owner-only:", folder.Path());
    return nullptr;
}

void CTempStorage::Prepare(int productNumber, const std::string& baseFolder) {
    prepared_ = false;
    created_.clear();
    handed_.clear();
    current_.reset();
    currentNumber_ = -1;
    product_.reset();
    productFolder_.clear();
    refusal_.clear();
    std::string base = baseFolder;
    if (base.empty() && !platform::GetEnv("TORVANETMP", &base)) base.clear();
    if (base.empty() && !platform::TempFolder(&base)) base.clear();
    if (base.empty()) {
        Log(kLogError, "LOGGER: cannot initialize temp path!");
        refusal_ = "LOGGER: cannot initialize temp path!";
        throw std::runtime_error("no temporary folder");
    }
    LogValue(kLogInfo, "The system returns a temp path:", base);
    if (base.size() > 1 && platform::IsPathSeparator(base.back())) base.pop_back();
    if (!BaseFolderUsable(base)) {
        if (!platform::TempFolder(&base) || !BaseFolderUsable(base)) {
            Log(kLogError, "LOGGER: cannot initialize temp path!");
            refusal_ = "LOGGER: cannot initialize temp path!";
            throw std::runtime_error("no temporary folder");
        }
    } else {
        LogValue(kLogInfo, "Temp path openen successfully:", base);
    }
    LogValue(kLogInfo, "Temp path found successfully:", base);

    const std::string name = "tmp_" + ShortName(productNumber);
    std::string folder = Join(base, name);
    if (folder.size() > kFolderLimit) {
        Log(kLogError, "LOGGER: cannot initialize temp path!");
        refusal_ = "LOGGER: cannot initialize temp path!";
        throw std::runtime_error("temporary folder path too long");
    }
    LogNumber(kLogInfo, "The product is", productNumber);
    LogValue(kLogInfo, "Product temp path will be:", folder);

    // The base folder may itself be reached through a link (the system's temporary folder is
    // one on some systems); the product folder below it never is.
    std::unique_ptr<platform::Folder> baseHandle = platform::OpenFolder(base, true);
    if (!baseHandle) {
        Log(kLogError, "LOGGER: cannot initialize temp path!");
        Refuse("Temp path cannot be opened:", base, "no temporary folder");
    }
    bool existed = baseHandle->Kind(name) != platform::EntryKind::kNone;
    if (!existed && !baseHandle->CreateSubfolder(name)) {
        // Made by someone else in the meantime: it is checked below like any folder found.
        existed = baseHandle->Kind(name) != platform::EntryKind::kNone;
        if (!existed) {
            Log(kLogError, "Unable to create the folder, but it does not exists!!!");
            Refuse("Temp folder cannot be created:", folder, "cannot create the product folder");
        }
    }
    std::unique_ptr<platform::Folder> product = baseHandle->OpenSubfolder(name);
    if (!product) {
        // A link, a file or anything else where the folder belongs is not used.
        Log(kLogError, "Unable to create the folder, but it does not exists!!!");
        Refuse("Temp folder is not a folder, not used:", folder,
               "the product folder is not a folder");
    }
    if (const char* why = Unsafe(*product))
        Refuse(why, folder, "the product folder cannot be used safely");
    product_ = std::move(product);
    productFolder_ = folder;
    nextIndex_ = 1;
    if (existed) {
        Log(kLogError, "This folder already exists!!!");
        RemoveOldFiles();
        RemoveStaleLogs();
    }
    capacity_ = kListStep;
    created_.reserve(capacity_);
    handed_.reserve(capacity_);
    prepared_ = true;
}

// Entries "tmp_*.dat" of the product folder itself go; numbering goes on above the highest.
void CTempStorage::RemoveOldFiles() {
    long highest = 0;
    std::vector<platform::FolderEntry> entries;
    product_->List(&entries);
    for (const platform::FolderEntry& entry : entries) {
        if (!MatchesOldFile(entry.name)) continue;
        std::string rest = entry.name.substr(4);
        long number = LeadingNumber(rest);
        LogValue(kLogInfo, "Found old file:", entry.name);
        LogValue(kLogInfo, "Name:", rest);
        LogNumber(kLogInfo, "File number:", number);
        if (number > highest) highest = number;
        if (entry.kind == platform::EntryKind::kFolder)
            product_->RemoveEmptyFolder(entry.name);
        else
            product_->RemoveEntry(entry.name);
    }
    LogNumber(kLogInfo, "Maximal file number found:", highest);
    nextIndex_ = static_cast<int>(highest) + 1;
    LogNumber(kLogInfo, "Temp file indexes will start from:", nextIndex_);
}

// Temporary logs of runs that were killed before their clean up. A file is taken for one only
// when its name is exactly one NewTempFile makes, it is a regular file in a subfolder that passes
// the storage's check, and no process has the number in its name. A process that exists keeps
// its file (even when the number was reused by another program: the file then waits for a
// later run), so a run going on at the same time never loses its log.
void CTempStorage::RemoveStaleLogs() {
    std::vector<platform::FolderEntry> entries;
    if (!product_->List(&entries)) return;
    const unsigned long self = platform::ProcessId();
    for (const platform::FolderEntry& entry : entries) {
        if (entry.kind != platform::EntryKind::kFolder || !IsSubfolderName(entry.name)) continue;
        std::unique_ptr<platform::Folder> sub = product_->OpenSubfolder(entry.name);
        if (!sub) continue;
        platform::FolderAccess access;
        if (!sub->Access(&access) || !access.ownedByUser || !access.ownerOnly) continue;
        std::vector<platform::FolderEntry> files;
        if (!sub->List(&files)) continue;
        for (const platform::FolderEntry& file : files) {
            unsigned long pid = 0;
            if (file.kind != platform::EntryKind::kFile || !ParseTempFileName(file.name, &pid))
                continue;
            if (pid == self || platform::ProcessAlive(pid)) continue;
            if (sub->RemoveEntry(file.name))
                LogValue(kLogInfo, "Stale temp file deleted:", Join(sub->Path(), file.name));
        }
    }
}

// Removes whatever is at the subfolder's name (a link itself, a folder only when empty),
// creates the folder owner-only and opens it; null when what is there cannot be used safely.
std::shared_ptr<platform::Folder> CTempStorage::MakeSubfolder(const std::string& name) {
    // A handle of our own would keep the folder from being removed on some systems.
    current_.reset();
    currentNumber_ = -1;
    platform::EntryKind kind = product_->Kind(name);
    if (kind == platform::EntryKind::kFolder)
        product_->RemoveEmptyFolder(name);
    else if (kind != platform::EntryKind::kNone)
        product_->RemoveEntry(name);
    product_->CreateSubfolder(name); // fails when a folder with files stayed: used all the same
    std::shared_ptr<platform::Folder> sub = product_->OpenSubfolder(name);
    if (!sub) {
        LogValue(kLogError, "Temp folder is not a folder, not used:", Join(productFolder_, name));
        return nullptr;
    }
    if (const char* why = Unsafe(*sub)) {
        LogValue(kLogError, why, sub->Path());
        return nullptr;
    }
    return sub;
}

std::string CTempStorage::NewTempFile() {
    if (!prepared_) return std::string();
    if (created_.size() >= capacity_) {
        Log(kLogInfo, "Size of storage expired, doing realloc");
        LogNumber(kLogInfo, "Previous size was", static_cast<long>(capacity_));
        LogNumber(kLogInfo, "New size will be", static_cast<long>(capacity_ + kListStep));
        try {
            created_.reserve(capacity_ + kListStep);
            handed_.reserve(capacity_ + kListStep);
        } catch (const std::exception&) {
            Log(kLogInfo, "Realloc failed!");
            return std::string();
        }
        capacity_ += kListStep;
        Log(kLogInfo, "Realloc OK");
        Log(kLogInfo, "Temp space ready");
    }
    if (nextIndex_ < 0 || nextIndex_ == 0x7fffffff) return std::string();
    const int number = nextIndex_ / 100;
    const std::string subName = SubfolderName(number);
    char name[64];
    std::snprintf(name, sizeof name, "tmp_%lu_%d.dat", platform::ProcessId(), nextIndex_);
    std::string path = Join(Join(productFolder_, subName), name);
    if (path.size() > kFolderLimit) return std::string();

    // The subfolder is made anew at the start of each hundred, and whenever it is missing
    // (numbering may go on from an old folder in the middle of a hundred).
    int inHundred = nextIndex_ % 100;
    if (inHundred == 0 || inHundred == 1 || !current_ || currentNumber_ != number ||
        product_->Kind(subName) != platform::EntryKind::kFolder) {
        current_ = MakeSubfolder(subName);
        currentNumber_ = current_ ? number : -1;
    }
    ++nextIndex_;
    if (!current_) return std::string();
    created_.push_back(path);
    CHanded handed;
    handed.folder = current_;
    handed.name = name;
    handed.number = number;
    handed_.push_back(std::move(handed));

    platform::EntryKind kind = current_->Kind(name);
    if (kind == platform::EntryKind::kFolder) {
        if (std::unique_ptr<platform::Folder> inside = current_->OpenSubfolder(name))
            EmptyOpenFolder(*inside, 1);
        if (!current_->RemoveEntry(name)) LogValue(kLogError, "Failed to delete temp file:", path);
    } else if (kind != platform::EntryKind::kNone) {
        if (!current_->RemoveEntry(name)) LogValue(kLogError, "Failed to delete temp file:", path);
    }
    return path;
}

std::unique_ptr<platform::File> CTempStorage::CreateTempFile(std::string* path) {
    path->clear();
    std::string made = NewTempFile();
    if (made.empty()) return nullptr;
    const CHanded& handed = handed_.back();
    std::unique_ptr<platform::File> file = handed.folder->CreateNewFile(handed.name);
    if (file) *path = made;
    return file;
}

void CTempStorage::EmptyFolder(const std::string& folder) {
    LogValue(kLogInfo, "Emptying folder", folder);
    if (folder.empty()) {
        Log(kLogError, "EmptyFolder: invalid ptr");
        return;
    }
    std::unique_ptr<platform::Folder> handle = platform::OpenFolder(folder, false);
    if (handle) EmptyOpenFolder(*handle, 0);
}

// Every entry is handled through the open folder: a subfolder is entered only when it opens as
// a real folder (a link put in its place fails to open and is then removed itself).
void CTempStorage::EmptyOpenFolder(platform::Folder& folder, int depth) {
    if (depth > kMaxDepth) return;
    std::vector<platform::FolderEntry> entries;
    if (!folder.List(&entries)) return;
    char text[64];
    for (const platform::FolderEntry& entry : entries) {
        if (entry.kind == platform::EntryKind::kFolder) {
            if (std::unique_ptr<platform::Folder> sub = folder.OpenSubfolder(entry.name)) {
                LogValue(kLogInfo, "Emptying folder", sub->Path());
                EmptyOpenFolder(*sub, depth + 1);
            }
            if (!folder.RemoveEntry(entry.name)) {
                std::snprintf(text, sizeof text, "EmptyFolder: r.d. 0x%08x",
                              static_cast<unsigned>(platform::LastError()));
                Log(kLogError, text);
            }
        } else if (!folder.RemoveEntry(entry.name)) {
            std::snprintf(text, sizeof text, "EmptyFolder: d.f. 0x%08x",
                          static_cast<unsigned>(platform::LastError()));
            Log(kLogError, text);
        }
    }
}

void CTempStorage::CleanUp() {
    std::vector<int> numbers;
    for (size_t i = 0; i < handed_.size(); ++i) {
        const CHanded& handed = handed_[i];
        const std::string& path = created_[i];
        platform::Folder& folder = *handed.folder;
        platform::EntryKind kind = folder.Kind(handed.name);
        if (kind == platform::EntryKind::kNone) {
            LogValue(kLogError, "Cannot delete temp file:", path);
        } else if (kind == platform::EntryKind::kFolder) {
            if (std::unique_ptr<platform::Folder> inside = folder.OpenSubfolder(handed.name)) {
                LogValue(kLogInfo, "Emptying folder", path);
                EmptyOpenFolder(*inside, 1);
            }
            folder.RemoveEntry(handed.name);
        } else if (folder.RemoveEntry(handed.name)) {
            Log(kLogInfo, "Temp file deleted");
        } else {
            LogValue(kLogError, "Failed to delete temp file:", path);
        }
        if (numbers.empty() || numbers.back() != handed.number) numbers.push_back(handed.number);
    }
    // The subfolders go when empty, once no handle of ours holds them open.
    handed_.clear();
    created_.clear();
    current_.reset();
    currentNumber_ = -1;
    if (!product_) return;
    for (int number : numbers)
        product_->RemoveEmptyFolder(SubfolderName(number));
}
