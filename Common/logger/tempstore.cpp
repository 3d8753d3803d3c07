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

void CTempStorage::Prepare(int productNumber, const std::string& baseFolder) {
    prepared_ = false;
    created_.clear();
    std::string base = baseFolder;
    if (base.empty() && !platform::GetEnv("TORVANETMP", &base)) base.clear();
    if (base.empty() && !platform::TempFolder(&base)) base.clear();
    if (base.empty()) {
        Log(kLogError, "LOGGER: cannot initialize temp path!");
        throw std::runtime_error("no temporary folder");
    }
    LogValue(kLogInfo, "The system returns a temp path:", base);
    if (base.size() > 1 && platform::IsPathSeparator(base.back())) base.pop_back();
    if (!BaseFolderUsable(base)) {
        if (!platform::TempFolder(&base) || !BaseFolderUsable(base)) {
            Log(kLogError, "LOGGER: cannot initialize temp path!");
            throw std::runtime_error("no temporary folder");
        }
    } else {
        LogValue(kLogInfo, "Temp path openen successfully:", base);
    }
    LogValue(kLogInfo, "Temp path found successfully:", base);

    std::string folder = Join(base, "tmp_" + ShortName(productNumber));
    if (folder.size() > kFolderLimit) {
        Log(kLogError, "LOGGER: cannot initialize temp path!");
        throw std::runtime_error("temporary folder path too long");
    }
    LogNumber(kLogInfo, "The product is", productNumber);
    LogValue(kLogInfo, "Product temp path will be:", folder);

    platform::EntryKind kind = platform::Inspect(folder);
    if (kind == platform::EntryKind::kNone) {
        if (!platform::CreateFolder(folder, true)) {
            Log(kLogError, "Unable to create the folder, but it does not exists!!!");
            throw std::runtime_error("cannot create the product folder");
        }
        nextIndex_ = 1;
    } else if (kind == platform::EntryKind::kFolder) {
        Log(kLogError, "This folder already exists!!!");
        long highest = 0;
        std::vector<platform::FolderEntry> entries;
        platform::ListFolder(folder, &entries);
        for (const platform::FolderEntry& entry : entries) {
            if (!MatchesOldFile(entry.name)) continue;
            std::string rest = entry.name.substr(4);
            long number = LeadingNumber(rest);
            LogValue(kLogInfo, "Found old file:", entry.name);
            LogValue(kLogInfo, "Name:", rest);
            LogNumber(kLogInfo, "File number:", number);
            if (number > highest) highest = number;
            std::string path = Join(folder, entry.name);
            if (entry.kind == platform::EntryKind::kFolder)
                platform::RemoveFolder(path);
            else
                platform::DeleteFile(path);
        }
        LogNumber(kLogInfo, "Maximal file number found:", highest);
        nextIndex_ = static_cast<int>(highest) + 1;
        LogNumber(kLogInfo, "Temp file indexes will start from:", nextIndex_);
    } else {
        // A link or anything else where the folder belongs is not used.
        Log(kLogError, "Unable to create the folder, but it does not exists!!!");
        throw std::runtime_error("the product folder is not a folder");
    }
    productFolder_ = folder;
    capacity_ = kListStep;
    created_.reserve(capacity_);
    prepared_ = true;
}

// Removes whatever is at the subfolder's path (a link itself, a folder only when empty) and
// creates the folder owner-only.
bool CTempStorage::MakeSubfolder(const std::string& path) {
    platform::EntryKind kind = platform::Inspect(path);
    if (kind == platform::EntryKind::kFolder)
        platform::RemoveFolder(path);
    else if (kind != platform::EntryKind::kNone)
        platform::DeleteFile(path);
    if (platform::CreateFolder(path, true)) return true;
    return platform::Inspect(path) == platform::EntryKind::kFolder;
}

std::string CTempStorage::NewTempFile() {
    if (!prepared_) return std::string();
    if (created_.size() >= capacity_) {
        Log(kLogInfo, "Size of storage expired, doing realloc");
        LogNumber(kLogInfo, "Previous size was", static_cast<long>(capacity_));
        LogNumber(kLogInfo, "New size will be", static_cast<long>(capacity_ + kListStep));
        try {
            created_.reserve(capacity_ + kListStep);
        } catch (const std::exception&) {
            Log(kLogInfo, "Realloc failed!");
            return std::string();
        }
        capacity_ += kListStep;
        Log(kLogInfo, "Realloc OK");
        Log(kLogInfo, "Temp space ready");
    }
    if (nextIndex_ < 0 || nextIndex_ == 0x7fffffff) return std::string();
    char name[64];
    std::snprintf(name, sizeof name, "tmp_%d", nextIndex_ / 100);
    std::string subfolder = Join(productFolder_, name);
    std::snprintf(name, sizeof name, "tmp_%lu_%d.dat", platform::ProcessId(), nextIndex_);
    std::string path = Join(subfolder, name);
    if (path.size() > kFolderLimit) return std::string();
    created_.push_back(path);

    // The subfolder is made anew at the start of each hundred, and whenever it is missing
    // (numbering may go on from an old folder in the middle of a hundred).
    int inHundred = nextIndex_ % 100;
    if (inHundred == 0 || inHundred == 1 ||
        platform::Inspect(subfolder) != platform::EntryKind::kFolder)
        MakeSubfolder(subfolder);
    ++nextIndex_;

    platform::EntryKind kind = platform::Inspect(path);
    if (kind == platform::EntryKind::kFolder) {
        EmptyFolder(path);
        if (!platform::RemoveFolder(path)) LogValue(kLogError, "Failed to delete temp file:", path);
    } else if (kind != platform::EntryKind::kNone) {
        if (!platform::DeleteFile(path)) LogValue(kLogError, "Failed to delete temp file:", path);
    }
    return path;
}

void CTempStorage::EmptyFolder(const std::string& folder) {
    EmptyFolderAt(folder, 0);
}

void CTempStorage::EmptyFolderAt(const std::string& folder, int depth) {
    LogValue(kLogInfo, "Emptying folder", folder);
    if (folder.empty()) {
        Log(kLogError, "EmptyFolder: invalid ptr");
        return;
    }
    if (depth > kMaxDepth) return;
    std::string prefix = folder;
    if (platform::IsPathSeparator(prefix.back())) prefix.pop_back();
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(folder, &entries)) return;
    char text[64];
    for (const platform::FolderEntry& entry : entries) {
        std::string path = Join(prefix, entry.name);
        if (entry.kind == platform::EntryKind::kFolder) {
            EmptyFolderAt(path, depth + 1);
            if (!platform::RemoveFolder(path)) {
                std::snprintf(text, sizeof text, "EmptyFolder: r.d. 0x%08x",
                              static_cast<unsigned>(platform::LastError()));
                Log(kLogError, text);
            }
        } else if (!platform::DeleteFile(path)) {
            std::snprintf(text, sizeof text, "EmptyFolder: d.f. 0x%08x",
                          static_cast<unsigned>(platform::LastError()));
            Log(kLogError, text);
        }
    }
}

void CTempStorage::CleanUp() {
    for (const std::string& path : created_) {
        platform::EntryKind kind = platform::Inspect(path);
        if (kind == platform::EntryKind::kNone) {
            LogValue(kLogError, "Cannot delete temp file:", path);
        } else if (kind == platform::EntryKind::kFolder) {
            EmptyFolder(path);
            platform::RemoveFolder(path);
        } else if (platform::DeleteFile(path)) {
            Log(kLogInfo, "Temp file deleted");
        } else {
            LogValue(kLogError, "Failed to delete temp file:", path);
        }
        size_t cut = path.size();
        while (cut > 0 && !platform::IsPathSeparator(path[cut - 1]))
            --cut;
        if (cut > 1) platform::RemoveFolder(path.substr(0, cut - 1));
    }
    created_.clear();
}
