// The product's folder of numbered temporary files, "tmp_G" under the base folder named by the
// environment variable TORVANETMP (or the system's temporary folder). Files are grouped a
// hundred to a subfolder: <product folder>/tmp_<index / 100>/tmp_<process id>_<index>.dat.
//
// The base folder is usually shared with other users (/tmp), so the storage trusts nothing it
// finds there. The product folder and each subfolder it uses are created by the storage or
// refused: each is opened as a handle without following a link, and the handle must show a
// folder owned by the running user with no access for anyone else (a folder of the user's own
// with wider permissions is made owner-only on the handle). Everything later is done relative
// to those handles, never by a path that could lead through a link: files are created
// exclusively, entries are removed themselves (a link is removed, never its target), and
// subfolders are entered only when they are real folders. So nothing outside the folders the
// storage checked can be reached, even when entries are swapped for links while it works.
//
// Temporary logs of earlier runs that ended without cleaning up (killed) are deleted by the next
// Prepare: only files named as NewTempFile names them, only regular files, only in subfolders
// that pass the same check, and only when no process with the number in the name exists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

class CLogStream;

class CTempStorage {
public:
    CTempStorage() = default;
    CTempStorage(const CTempStorage&) = delete;
    CTempStorage& operator=(const CTempStorage&) = delete;

    // The stream that receives the storage's lines (none when null). The storage is a part of
    // the log stream, so it never goes through the process-wide stream itself.
    void SetLog(CLogStream* log) { log_ = log; }

    // Sets up the product folder; throws std::runtime_error when no temporary folder can be
    // found or the product folder cannot be created or used safely (Refusal() then says why).
    // A non-empty `baseFolder` is used instead of the environment variable.
    void Prepare(int productNumber, const std::string& baseFolder = std::string());
    // A new path (not created yet), remembered for the clean up; empty when none can be had.
    std::string NewTempFile();
    // A new path as NewTempFile gives it, created at once as a new owner-only file through the
    // checked subfolder's handle; null (and `path` empty) when none can be had.
    std::unique_ptr<platform::File> CreateTempFile(std::string* path);
    // Deletes everything inside the folder, recursively, without following links (a link at
    // `folder` itself is not followed either).
    void EmptyFolder(const std::string& folder);
    // Deletes every path handed out and each one's subfolder when it is empty.
    void CleanUp();

    bool Prepared() const { return prepared_; }
    const std::string& ProductFolder() const { return productFolder_; }
    int NextIndex() const { return nextIndex_; }
    const std::vector<std::string>& Created() const { return created_; }
    // Why the last Prepare refused the storage, as a log line; empty after a successful one.
    const std::string& Refusal() const { return refusal_; }

    // Bounds of the folder and path texts.
    static constexpr size_t kFolderLimit = 5220;
    static constexpr size_t kListStep = 1024;

private:
    // A handed-out path: the subfolder it lies in (held open) and its name there.
    struct CHanded {
        std::shared_ptr<platform::Folder> folder;
        std::string name;
        int number = 0;
    };

    void Log(int level, const char* text);
    void LogValue(int level, const char* label, const std::string& value);
    void LogNumber(int level, const char* label, long number);
    [[noreturn]] void Refuse(const char* label, const std::string& path, const char* what);
    const char* Unsafe(platform::Folder& folder);
    void RemoveOldFiles();
    void RemoveStaleLogs();
    void EmptyOpenFolder(platform::Folder& folder, int depth);
    std::shared_ptr<platform::Folder> MakeSubfolder(const std::string& name);

    CLogStream* log_ = nullptr;
    std::string productFolder_;
    std::unique_ptr<platform::Folder> product_;
    std::shared_ptr<platform::Folder> current_; // the subfolder of the current hundred
    int currentNumber_ = -1;
    int nextIndex_ = 1;
    std::vector<std::string> created_;
    std::vector<CHanded> handed_; // parallel to created_
    size_t capacity_ = 0;
    bool prepared_ = false;
    std::string refusal_;
};
