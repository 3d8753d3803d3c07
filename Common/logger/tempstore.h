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

class CTempStorage {
public:
    CTempStorage() = default;
    CTempStorage(const CTempStorage&) = delete;
    CTempStorage& operator=(const CTempStorage&) = delete;

    // Sets up the product folder; throws std::runtime_error when no temporary folder can be
    // found or the product folder cannot be created.
    void Prepare(int productNumber);
    // A new path (not created yet), remembered for the clean up; empty when none can be had.
    std::string NewTempFile();
    // Deletes everything inside the folder, recursively, without following links.
    static void EmptyFolder(const std::string& folder);
    // Deletes every path handed out and each one's subfolder when it is empty.
    void CleanUp();

    bool Prepared() const { return prepared_; }
    const std::string& ProductFolder() const { return productFolder_; }
    int NextIndex() const { return nextIndex_; }

private:
    std::string productFolder_;
    int nextIndex_ = 1;
    std::vector<std::string> created_;
    bool prepared_ = false;
};
