// What the end-to-end tests share: silent progress callbacks for the driver, running the
// independent readers (qpdf, poppler) that check a recovered file, and comparing their texts.
#pragma once

#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "docmend.h"
#include "platform/platform.h"
#include "support/test_support.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace e2e {

inline void DOCMEND_CALL NoText(const char*, int) {}
inline void DOCMEND_CALL NoPercent(const char*, int, int) {}

// Whether every named program is on the PATH; never under Windows (the checks then skip).
inline bool HaveTools(std::initializer_list<const char*> names) {
#if defined(_WIN32)
    (void)names;
    return false;
#else
    std::string command = "{ true";
    for (const char* name : names)
        command += std::string(" && command -v ") + name;
    command += "; } >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
#endif
}

inline std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

// Runs the command in a shell; its standard output goes to *output and its error output to
// *errors (dropped when errors is null, or added to *output when mergeErrors is set). The
// result is the command's exit code, -1 when it did not exit normally.
inline int RunTool(const std::string& command, const testsupport::TempDir& dir, std::string* output,
                   std::string* errors = nullptr, bool mergeErrors = false) {
    const std::string out = dir.File("tool-out.txt");
    const std::string err = dir.File("tool-err.txt");
    std::string line = command + " >" + Quote(out);
    line += mergeErrors ? " 2>&1" : " 2>" + Quote(err);
    int rc = std::system(line.c_str());
    *output = platform::Exists(out) ? testsupport::ReadFile(out) : std::string();
    if (errors) *errors = platform::Exists(err) ? testsupport::ReadFile(err) : std::string();
    platform::DeleteFile(out);
    platform::DeleteFile(err);
#if defined(_WIN32)
    return rc;
#else
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
}

// The stored bytes of a stream object ("12" or "12,0"), as qpdf reads them.
inline std::string RawStream(const std::string& pdf, const std::string& object,
                             const testsupport::TempDir& dir) {
    std::string data;
    RunTool("qpdf --show-object=" + object + " --raw-stream-data " + Quote(pdf), dir, &data);
    return data;
}

// The paths of the entries of a folder (a recovery's output folder).
inline std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<platform::FolderEntry> entries;
    std::vector<std::string> files;
    if (!platform::ListFolder(folder, &entries)) return files;
    for (const platform::FolderEntry& e : entries)
        files.push_back(folder + platform::kPathSeparator + e.name);
    return files;
}

// The one file a recovery left in the folder, or empty when there is none or several.
inline std::string OnlyFile(const std::string& folder) {
    std::vector<std::string> files = FilesIn(folder);
    return files.size() == 1 ? files[0] : std::string();
}

// The lines of pdfinfo that a recovery must keep: the page count and each page's size and
// rotation, and with `withInfo` the Producer and CreationDate of the document information.
inline std::vector<std::string> PdfinfoLines(const std::string& pdf,
                                             const testsupport::TempDir& dir, bool withInfo) {
    std::string info;
    RunTool("pdfinfo -f 1 -l 9999 " + Quote(pdf), dir, &info);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < info.size()) {
        size_t end = info.find('\n', pos);
        if (end == std::string::npos) end = info.size();
        std::string line = info.substr(pos, end - pos);
        pos = end + 1;
        const bool page =
            line.rfind("Page ", 0) == 0 &&
            (line.find(" size:") != std::string::npos || line.find(" rot:") != std::string::npos);
        const bool information =
            line.rfind("Producer:", 0) == 0 || line.rfind("CreationDate:", 0) == 0;
        if (line.rfind("Pages:", 0) == 0 || page || (withInfo && information))
            lines.push_back(line);
    }
    return lines;
}

// The words of a text (what stands between white space).
inline std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The words of a text, each with how often it stands there.
inline std::map<std::string, int> WordCounts(const std::string& text) {
    std::map<std::string, int> counts;
    for (const std::string& w : Words(text))
        ++counts[w];
    return counts;
}

// The file with every date "D:" + 14 digits turned into zeros: the write time is the one part
// of a recovered file that differs from run to run.
inline std::string WithoutDates(std::string bytes) {
    for (size_t p = bytes.find("D:"); p != std::string::npos; p = bytes.find("D:", p + 2)) {
        size_t digits = 0;
        while (p + 2 + digits < bytes.size() && digits < 14 &&
               std::isdigit(static_cast<unsigned char>(bytes[p + 2 + digits])))
            ++digits;
        if (digits == 14) bytes.replace(p + 2, 14, std::string(14, '0'));
    }
    return bytes;
}

// How many of `expected` (a word as often as it stands there) the words of `text` hold.
inline size_t WordsFound(const std::vector<std::string>& expected, const std::string& text) {
    std::multiset<std::string> got;
    for (const std::string& w : Words(text))
        got.insert(w);
    size_t found = 0;
    for (const std::string& w : expected) {
        auto it = got.find(w);
        if (it == got.end()) continue;
        got.erase(it);
        ++found;
    }
    return found;
}

} // namespace e2e
