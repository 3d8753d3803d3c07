/*
 * Gives tests scratch folders, whole-file reads and writes, hexadecimal conversion, and text forms
 * of PDF files and logs that can be compared between runs. A scratch folder lives as long as its
 * object, whose destructor hands the path to the recursive removal. The file helpers throw when a
 * file cannot be opened, so a test stops there rather than going on with empty data. The two
 * normalizers work on strings alone, and the PDF one returns its input as it came when a check on
 * the table fails.
 */
#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/platform.h"

namespace testsupport {

// The process id keeps test programs running side by side apart, and the shared counter does so
// for objects within one process. A name that cannot be created costs one attempt, and the next
// gets a higher number.
TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::string base;
    platform::TempFolder(&base);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = base + platform::kPathSeparator + "docmend-test-" +
                                std::to_string(platform::ProcessId()) + "-" +
                                std::to_string(counter++);
        if (platform::CreateFolder(candidate, true)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

std::string TempDir::File(const std::string& name) const {
    return path_ + platform::kPathSeparator + name;
}

std::string ReadFile(const std::string& path) {
    auto f = platform::OpenFile(path, platform::OpenMode::kReadShared);
    if (!f) throw std::runtime_error("cannot open " + path);
    std::string data;
    char buf[65536];
    for (;;) {
        int64_t got = f->Read(buf, sizeof buf);
        if (got <= 0) break;
        data.append(buf, static_cast<size_t>(got));
    }
    return data;
}

void WriteFile(const std::string& path, const std::string& data) {
    auto f = platform::OpenFile(path, platform::OpenMode::kTruncate);
    if (!f || !f->Write(data.data(), data.size())) throw std::runtime_error("cannot write " + path);
}

void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    // Whatever is not a folder is deleted as a single entry and never listed, which keeps the
    // recursion from leaving the tree through a link.
    if (platform::Inspect(path) != platform::EntryKind::kFolder) {
        platform::DeleteFile(path);
        return;
    }
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(path, &entries);
    for (const auto& e : entries)
        RemoveTree(path + platform::kPathSeparator + e.name);
    platform::RemoveFolder(path);
}

std::string FixturePath(const std::string& name) {
    return std::string(DOCMEND_FIXTURES) + "/" + name;
}

std::string CorpusPath(const std::string& name) {
    return std::string(DOCMEND_CORPUS) + "/" + name;
}

std::string Hex(const unsigned char* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

std::string Hex(const std::vector<unsigned char>& data) {
    return Hex(data.data(), data.size());
}

std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    // Stops before an unpaired last digit: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moving on by one character finds overlapping places: "aa" stands twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

std::string ObjectsInNumberOrder(const std::string& pdf) {
    const size_t startxref = pdf.rfind("startxref\r\n");
    if (startxref == std::string::npos) return pdf;
    const size_t xref = std::strtoull(pdf.c_str() + startxref + 11, nullptr, 10);
    // The bound is tested first because compare throws when its position lies past the end of the
    // text.
    if (xref >= startxref || pdf.compare(xref, 8, "xref\r\n0 ") != 0) return pdf;
    const size_t count = std::strtoull(pdf.c_str() + xref + 8, nullptr, 10);
    const size_t lineEnd = pdf.find("\r\n", xref + 8);
    if (count == 0 || lineEnd == std::string::npos || lineEnd + 2 + 20 * count > startxref)
        return pdf;
    std::vector<size_t> offsets; // of the objects 1 to count - 1
    for (size_t k = 1; k < count; ++k) {
        // Entries are 20 bytes each, and entry 0, which belongs to no object, is passed over:
        // entry 2 starts 40 bytes after the first.
        const size_t entry = lineEnd + 2 + 20 * k;
        const size_t offset = std::strtoull(pdf.c_str() + entry, nullptr, 10);
        const std::string head = std::to_string(k) + " 0 obj\r\n";
        if (offset >= xref || pdf.compare(offset, head.size(), head) != 0) return pdf;
        offsets.push_back(offset);
    }
    std::vector<size_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return pdf;
    std::string out = pdf.substr(0, sorted.empty() ? xref : sorted.front());
    for (const size_t offset : offsets) {
        // An object ends at the next higher offset, or at the table. With object 1 at 300, object
        // 2 at 15 and the table at 500, the pieces are 300 to 500, then 15 to 300.
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), offset);
        out.append(pdf, offset, (next == sorted.end() ? xref : *next) - offset);
    }
    // The table's entries give the places of the objects: left out.
    out.append(pdf, xref, lineEnd + 2 - xref);
    out.append(pdf, lineEnd + 2 + 20 * count, std::string::npos);
    return out;
}

std::string LogTexts(const std::string& log) {
    const size_t start = log.rfind("S: FileRecover()");
    std::string texts;
    // When the recovery starts on the log's first line, rfind gives npos, and adding 1 wraps it to
    // 0.
    size_t at = start == std::string::npos ? 0 : log.rfind('\n', start) + 1;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const size_t bar = log.find(" | ", at);
        if (bar != std::string::npos && bar < end && log.compare(bar + 3, 10, "Free space") != 0)
            texts.append(log, bar + 3, end - bar - 3);
        // Added for lines without a bar too, so the line count stays comparable.
        texts += '\n';
        at = end + 1;
    }
    return texts;
}

} // namespace testsupport
