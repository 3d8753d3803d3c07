// Helpers shared by the test programs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// A fresh, empty folder under the system's temporary folder, removed with its content when the
// object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// Removes a folder and everything in it (links are removed, not followed).
void RemoveTree(const std::string& path);
std::string FixturePath(const std::string& name); // tests/fixtures/<name>
std::string CorpusPath(const std::string& name);  // tests/fixtures/corpus/<name>
// The bytes in lower-case hexadecimal digits, and the bytes of such digits (pairs; an odd last
// digit is left out).
std::string Hex(const unsigned char* data, size_t length);
std::string Hex(const std::vector<unsigned char>& data);
std::vector<unsigned char> FromHex(const std::string& hex);
// How often `what` stands in `text` (overlapping places count each).
size_t Count(const std::string& text, const std::string& what);
// A written file with its objects put in the order of their numbers, each cut where its
// cross-reference entry says (up to the next object or the table); the header before them and
// the table's first line, trailer and end after them stay (the entries go). Two files that hold the
// same objects in another order give the same text. The file unchanged when its table cannot be
// read.
std::string ObjectsInNumberOrder(const std::string& pdf);

// A log's lines from the last recovery's first line ("S: FileRecover()") on (all of them when
// there is none), one a line, without their level and time columns and with the free-space
// lines left empty (the output disk's free space changes from run to run).
std::string LogTexts(const std::string& log);

} // namespace testsupport
