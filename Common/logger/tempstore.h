// The product's folder of numbered temporary files, "tmp_G" under the base folder named by the
// environment variable TORVANETMP (or the system's temporary folder). Files are grouped a
// hundred to a subfolder: <product folder>/tmp_<index / 100>/tmp_<process id>_<index>.dat.
//
// The storage decides where files are created and deleted, so it never follows a symbolic
// link: folders are created owner-only, files exclusively, and links found while emptying or
// deleting are removed themselves, never their targets.
#pragma once

#include <string>
#include <vector>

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
    // found or the product folder cannot be created. A non-empty `baseFolder` is used instead
    // of the environment variable.
    void Prepare(int productNumber, const std::string& baseFolder = std::string());
    // A new path (not created yet), remembered for the clean up; empty when none can be had.
    std::string NewTempFile();
    // Deletes everything inside the folder, recursively, without following links.
    void EmptyFolder(const std::string& folder);
    // Deletes every path handed out and each one's subfolder when it is empty.
    void CleanUp();

    bool Prepared() const { return prepared_; }
    const std::string& ProductFolder() const { return productFolder_; }
    int NextIndex() const { return nextIndex_; }
    const std::vector<std::string>& Created() const { return created_; }

    // Bounds of the folder and path texts.
    static constexpr size_t kFolderLimit = 5220;
    static constexpr size_t kListStep = 1024;

private:
    void Log(int level, const char* text);
    void LogValue(int level, const char* label, const std::string& value);
    void LogNumber(int level, const char* label, long number);
    void EmptyFolderAt(const std::string& folder, int depth);
    bool MakeSubfolder(const std::string& path);

    CLogStream* log_ = nullptr;
    std::string productFolder_;
    int nextIndex_ = 1;
    std::vector<std::string> created_;
    size_t capacity_ = 0;
    bool prepared_ = false;
};
