// One input of the whole-recovery fuzz target, shared by the libFuzzer target and by the test
// that runs the regression fixtures in tests/fixtures/recover-seeds.
//
// The source goes through docmend::RecoverFile into an empty output folder. The status must be
// one the driver documents, a failed recovery leaves no file, and a written file must be sound:
// checked here byte by byte (every cross-reference entry points at the header of the object with
// its number; each object's strings end and its arrays and dictionaries close before its stream
// or endobj, and its references name objects of the table; the trailer's /Size is the entry
// count, /Root and /Info name entries of the table; the root page node counts its kids), then
// loaded again by the reader, which must find as many pages as the root page node lists.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "docmend/driver.h"
#include "platform/platform.h"
#include "reader/pdffile.h"

namespace recoverfuzz {

inline bool KnownStatus(int status) {
    switch (status) {
    case status::kOk:
    case status::kFailure:
    case status::kFormat:
    case status::kWriteFailed:
    case status::kBadPassword:
    case status::kEncryptionLost:
    case status::kNoDiskSpace:
    case status::kType0Font:
    case status::kNoContent:
    case status::kTooLarge:
    case status::kNoMemory:
        return true;
    default:
        return status > 0; // a public-key security handler's code
    }
}

// A cursor over the written bytes; every read is bounded by the size.
class CScan {
public:
    explicit CScan(const std::string& bytes) : bytes_(bytes) {}

    size_t Size() const { return bytes_.size(); }
    bool StartsWith(size_t at, const char* text) const {
        size_t n = std::strlen(text);
        return at <= bytes_.size() && bytes_.size() - at >= n &&
               std::memcmp(bytes_.data() + at, text, n) == 0;
    }
    // The first occurrence of text in [from, to), or npos.
    size_t Find(const char* text, size_t from, size_t to) const {
        if (to > bytes_.size()) to = bytes_.size();
        size_t n = std::strlen(text);
        for (size_t at = from; at + n <= to; ++at)
            if (std::memcmp(bytes_.data() + at, text, n) == 0) return at;
        return std::string::npos;
    }
    size_t Rfind(const char* text) const { return bytes_.rfind(text); }
    bool IsBlank(size_t at) const {
        return at < bytes_.size() &&
               (bytes_[at] == ' ' || bytes_[at] == '\r' || bytes_[at] == '\n');
    }
    size_t SkipBlanks(size_t at) const {
        while (IsBlank(at))
            ++at;
        return at;
    }
    // An unsigned decimal of at most 18 digits at *at; moves past it.
    bool Number(size_t* at, uint64_t* value) const {
        size_t p = *at;
        uint64_t v = 0;
        while (p < bytes_.size() && bytes_[p] >= '0' && bytes_[p] <= '9' && p - *at < 18)
            v = v * 10 + static_cast<uint64_t>(bytes_[p++] - '0');
        if (p == *at) return false;
        *at = p;
        *value = v;
        return true;
    }
    // The integer after the key (a name with its slash) in [from, to).
    bool KeyNumber(const char* key, size_t from, size_t to, uint64_t* value) const {
        size_t at = Find(key, from, to);
        if (at == std::string::npos) return false;
        at = SkipBlanks(at + std::strlen(key));
        return Number(&at, value);
    }
    // "n 0 R" after the key in [from, to).
    bool KeyReference(const char* key, size_t from, size_t to, uint64_t* number) const {
        size_t at = Find(key, from, to);
        if (at == std::string::npos) return false;
        at = SkipBlanks(at + std::strlen(key));
        return Number(&at, number) && StartsWith(at, " 0 R");
    }

private:
    const std::string& bytes_;
};

// The syntax of one object's value, from after its header to its "stream" or "endobj" keyword:
// strings, names and comments end, arrays and dictionaries close, and every reference names an
// object of the table (0 < number < count, generation 0). An empty text when it holds.
inline std::string CheckObjectSyntax(const std::string& bytes, size_t at, size_t end,
                                     uint64_t count) {
    auto white = [](char c) {
        return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    };
    auto delimiter = [](char c) { return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr; };
    if (end > bytes.size()) end = bytes.size();
    std::string nesting; // '[' and '<' for the open arrays and dictionaries
    // The last two tokens when they were integers (-1 otherwise).
    int64_t previous[2] = {-1, -1};
    auto push = [&](int64_t value) {
        previous[0] = previous[1];
        previous[1] = value;
    };
    while (at < end) {
        char c = bytes[at];
        if (white(c)) {
            ++at;
        } else if (c == '%') {
            while (at < end && bytes[at] != '\r' && bytes[at] != '\n')
                ++at;
        } else if (c == '(') {
            int depth = 0;
            for (; at < end; ++at) {
                if (bytes[at] == '\\') {
                    ++at;
                } else if (bytes[at] == '(') {
                    ++depth;
                } else if (bytes[at] == ')' && --depth == 0) {
                    break;
                }
            }
            if (at >= end) return "an unterminated literal string";
            ++at;
            push(-1);
        } else if (c == '<' && at + 1 < end && bytes[at + 1] == '<') {
            nesting += '<';
            at += 2;
            push(-1);
        } else if (c == '>' && at + 1 < end && bytes[at + 1] == '>') {
            if (nesting.empty() || nesting.back() != '<') return "an unbalanced >>";
            nesting.pop_back();
            at += 2;
            push(-1);
        } else if (c == '<') {
            for (++at; at < end && bytes[at] != '>'; ++at)
                if (!white(bytes[at]) && !std::isxdigit(static_cast<unsigned char>(bytes[at])))
                    return "a hexadecimal string with a byte that is not a digit";
            if (at >= end) return "an unterminated hexadecimal string";
            ++at;
            push(-1);
        } else if (c == '[' || c == ']') {
            if (c == '[') {
                nesting += '[';
            } else if (nesting.empty() || nesting.back() != '[') {
                return "an unbalanced ]";
            } else {
                nesting.pop_back();
            }
            ++at;
            push(-1);
        } else if (c == ')' || c == '>' || c == '{' || c == '}') {
            return std::string("a stray ") + c;
        } else {
            size_t begin = at;
            if (c == '/') ++at;
            while (at < end && !white(bytes[at]) && !delimiter(bytes[at]))
                ++at;
            std::string token = bytes.substr(begin, at - begin);
            if (token == "stream" || token == "endobj") {
                if (!nesting.empty()) return "an array or dictionary left open";
                return std::string();
            }
            if (token == "R") {
                if (previous[0] < 0 || previous[1] < 0) return "R without its two numbers";
                if (previous[0] == 0 || static_cast<uint64_t>(previous[0]) >= count ||
                    previous[1] != 0)
                    return "a reference " + std::to_string(previous[0]) + " " +
                           std::to_string(previous[1]) + " R outside the table";
                push(-1);
                continue;
            }
            bool integer = !token.empty() && token.size() < 12 &&
                           token.find_first_not_of("0123456789") == std::string::npos;
            push(integer ? std::stoll(token) : -1);
        }
    }
    return "an object without endobj";
}

// The structure check of a written file; an empty text when it is sound, otherwise what is
// wrong. *pages receives the root page node's /Count.
inline std::string CheckStructure(const std::string& bytes, uint64_t* pages) {
    CScan scan(bytes);
    if (!scan.StartsWith(0, "%PDF-1.")) return "no header";
    if (bytes.size() < 5 || bytes.compare(bytes.size() - 5, 5, "%%EOF") != 0)
        return "the file does not end with %%EOF";
    size_t startxref = scan.Rfind("startxref");
    if (startxref == std::string::npos) return "no startxref";
    size_t at = scan.SkipBlanks(startxref + 9);
    uint64_t xref = 0;
    if (!scan.Number(&at, &xref)) return "startxref without an offset";
    if (xref >= startxref || !scan.StartsWith(xref, "xref\r\n"))
        return "startxref does not point at the cross-reference table";

    at = xref + 6;
    uint64_t first = 0, count = 0;
    if (!scan.Number(&at, &first) || !scan.StartsWith(at, " "))
        return "bad cross-reference subsection header";
    ++at;
    if (!scan.Number(&at, &count) || !scan.StartsWith(at, "\r\n"))
        return "bad cross-reference subsection header";
    at += 2;
    if (first != 0 || count == 0) return "the table does not start at object 0";
    if (at > startxref || count > (startxref - at) / 20) return "the table runs past startxref";
    if (!scan.StartsWith(at, "0000000000 65535 f\r\n")) return "bad entry 0";
    std::vector<uint64_t> offsets(count, 0);
    for (uint64_t n = 1; n < count; ++n) {
        size_t entry = at + n * 20;
        size_t p = entry;
        if (!scan.Number(&p, &offsets[n]) || p != entry + 10 || !scan.StartsWith(p, " 00000 n\r\n"))
            return "bad cross-reference entry " + std::to_string(n);
    }
    // Each object's text ends where the next object in the file begins.
    std::vector<uint64_t> sorted(offsets.begin() + 1, offsets.end());
    std::sort(sorted.begin(), sorted.end());
    for (uint64_t n = 1; n < count; ++n) {
        uint64_t offset = offsets[n];
        std::string header = std::to_string(n) + " 0 obj";
        if (offset >= xref || !scan.StartsWith(offset, header.c_str()) ||
            !scan.IsBlank(offset + header.size()) || (offset > 0 && !scan.IsBlank(offset - 1)))
            return "entry " + std::to_string(n) + " does not point at \"" + header + "\"";
        auto next = std::upper_bound(sorted.begin(), sorted.end(), offset);
        size_t end = next == sorted.end() ? xref : static_cast<size_t>(*next);
        std::string syntax = CheckObjectSyntax(bytes, offset + header.size(), end, count);
        if (!syntax.empty()) return "object " + std::to_string(n) + ": " + syntax;
    }
    size_t trailer = at + count * 20;
    if (!scan.StartsWith(trailer, "trailer")) return "no trailer after the table";
    uint64_t size = 0, root = 0, info = 0;
    if (!scan.KeyNumber("/Size", trailer, startxref, &size)) return "trailer without /Size";
    if (size != count)
        return "/Size " + std::to_string(size) + " for " + std::to_string(count) + " entries";
    if (!scan.KeyReference("/Root", trailer, startxref, &root) || root == 0 || root >= count)
        return "trailer /Root outside the table";
    if (bytes.find("/Info", trailer) < startxref &&
        (!scan.KeyReference("/Info", trailer, startxref, &info) || info == 0 || info >= count))
        return "trailer /Info outside the table";

    // The object's text between its header and its endobj.
    auto objectText = [&](uint64_t number, size_t* begin, size_t* end) {
        *begin = offsets[number];
        *end = scan.Find("endobj", *begin, xref);
        return *end != std::string::npos;
    };
    size_t begin = 0, end = 0;
    uint64_t pagesNumber = 0;
    if (!objectText(root, &begin, &end) || !scan.KeyReference("/Pages", begin, end, &pagesNumber) ||
        pagesNumber == 0 || pagesNumber >= count)
        return "the catalog does not name a page tree in the table";
    if (!objectText(pagesNumber, &begin, &end) || !scan.KeyNumber("/Count", begin, end, pages))
        return "the root page node has no /Count";
    size_t kids = scan.Find("/Kids [", begin, end);
    size_t close = kids == std::string::npos ? kids : scan.Find("]", kids, end);
    if (close == std::string::npos) return "the root page node has no /Kids array";
    uint64_t listed = 0;
    for (size_t p = kids + 7; p < close;) {
        uint64_t kid = 0;
        p = scan.SkipBlanks(p);
        if (p >= close) break;
        if (!scan.Number(&p, &kid) || !scan.StartsWith(p, " 0 R")) return "bad /Kids entry";
        if (kid == 0 || kid >= count) return "a kid outside the table";
        p += 4;
        ++listed;
    }
    if (listed != *pages)
        return "/Count " + std::to_string(*pages) + " for " + std::to_string(listed) + " kids";
    return std::string();
}

// Loads a written file again with the reader, as the driver's passes 2 and 3 do.
inline std::string Reread(const std::string& bytes, uint64_t pages) {
    try {
        std::unique_ptr<PDFParser::CPDFFile> document =
            PDFParser::CPDFFile::FromBytes(bytes.data(), bytes.size());
        int result = document->RunParsingPass("");
        if (result != 0) return "the reader's parsing pass gives " + std::to_string(result);
        result = document->Parse();
        if (result != 0) return "the reader's page pass gives " + std::to_string(result);
        if (document->Pages().size() != pages)
            return "the reader finds " + std::to_string(document->Pages().size()) +
                   " pages, the file lists " + std::to_string(pages);
    } catch (const CStatusError& e) {
        return "the reader raises " + std::to_string(e.Code());
    }
    return std::string();
}

inline bool ReadWhole(const std::string& path, std::string* bytes) {
    std::unique_ptr<platform::File> file =
        platform::OpenFile(path, platform::OpenMode::kReadShared);
    if (!file) return false;
    char buffer[65536];
    int64_t got;
    while ((got = file->Read(buffer, sizeof buffer)) > 0)
        bytes->append(buffer, static_cast<size_t>(got));
    return got == 0;
}

// Recovers the source into the output folder (existing and empty) and checks the outcome; an
// empty text when all is well, otherwise the fault. The folder is emptied again afterwards.
inline std::string RecoverAndCheck(const std::string& source, const std::string& folder,
                                   int* status) {
    *status =
        docmend::RecoverFile(source.c_str(), folder.c_str(), "", nullptr, nullptr, 0, nullptr);
    std::string problem;
    std::vector<platform::FolderEntry> written;
    if (!platform::ListFolder(folder, &written)) return "the output folder is gone";
    if (!KnownStatus(*status)) problem = "unknown status " + std::to_string(*status);
    bool wrote = *status == status::kOk || *status == status::kType0Font;
    if (problem.empty() && written.size() != (wrote ? 1u : 0u))
        problem =
            std::to_string(written.size()) + " files left for status " + std::to_string(*status);
    if (problem.empty() && wrote) {
        std::string bytes;
        uint64_t pages = 0;
        if (!ReadWhole(folder + platform::kPathSeparator + written[0].name, &bytes))
            problem = "the recovered file cannot be read";
        if (problem.empty()) problem = CheckStructure(bytes, &pages);
        if (problem.empty()) problem = Reread(bytes, pages);
    }
    for (const platform::FolderEntry& entry : written)
        platform::DeleteFile(folder + platform::kPathSeparator + entry.name);
    return problem;
}

} // namespace recoverfuzz
