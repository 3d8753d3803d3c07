// Checks shared by the writer's tests: the file-level layout of a written file, golden files,
// and inflating compressed streams so that goldens do not depend on the deflate implementation.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "logger/log_fixture.h"
#include "stuffer/pdffile.h"
#include "support/test_support.h"

namespace stuffertest {

// The clock of the documents whose bytes are pinned: 2023-11-14 22:14:00 UTC.
inline std::time_t FixedTime() {
    return logtest::kMinuteStart;
}

// The text of a registered object as the document writes it into the file.
inline std::string ObjectText(PDFStuffer::CPDFFile& doc, const PDFStuffer::CPDFObject& object) {
    CPDFMemBlock block;
    EXPECT_TRUE(doc.WriteObject(object, block));
    return block.Text();
}

// The layout that holds for every written file: header, one in-use entry per object whose
// offset is the position of its "n 0 obj" line, startxref at "xref", %%EOF last.
inline void CheckLayout(const std::string& pdf, size_t objects) {
    ASSERT_EQ(pdf.compare(0, 15, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"), 0);
    size_t xref = pdf.rfind("xref\r\n0 ");
    ASSERT_NE(xref, std::string::npos);
    std::string subsection = "xref\r\n0 " + std::to_string(objects + 1) + "\r\n";
    ASSERT_EQ(pdf.compare(xref, subsection.size(), subsection), 0);
    size_t entries = xref + subsection.size();
    ASSERT_EQ(pdf.compare(entries, 20, "0000000000 65535 f\r\n"), 0);
    for (size_t k = 1; k <= objects; ++k) {
        std::string entry = pdf.substr(entries + 20 * k, 20);
        ASSERT_EQ(entry.substr(10), " 00000 n\r\n") << k;
        size_t offset = std::stoull(entry.substr(0, 10));
        std::string head = std::to_string(k) + " 0 obj\r\n";
        EXPECT_EQ(pdf.compare(offset, head.size(), head), 0) << "object " << k;
    }
    std::string tail = "startxref\r\n" + std::to_string(xref) + "\r\n%%EOF";
    ASSERT_GE(pdf.size(), tail.size());
    EXPECT_EQ(pdf.substr(pdf.size() - tail.size()), tail);
    EXPECT_NE(
        pdf.find("trailer\r\n<<\r\n/Size " + std::to_string(objects + 1) + "\r\n/Root 1 0 R\r\n"),
        std::string::npos);
}

// Compares with tests/fixtures/stuffer/<name>; DOCMEND_UPDATE_GOLDEN=1 rewrites the file.
inline void ExpectGolden(const std::string& actual, const std::string& name) {
    std::string path = testsupport::FixturePath("stuffer/" + name);
    if (std::getenv("DOCMEND_UPDATE_GOLDEN")) testsupport::WriteFile(path, actual);
    EXPECT_EQ(actual, testsupport::ReadFile(path)) << "golden file " << name;
}

// The zlib stream inflated; empty with a test failure when it does not inflate.
inline std::string Inflate(const char* data, size_t size) {
    std::string out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        ADD_FAILURE() << "inflateInit";
        return out;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    char chunk[4096];
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    }
    inflateEnd(&z);
    EXPECT_EQ(rc, Z_STREAM_END) << "stream does not inflate";
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the zlib stream";
    return out;
}

// The file with every FlateDecode stream inflated in place and the numbers that depend on the
// compressed bytes (their Length, the offsets after the first of them, startxref) masked
// with '#'.
// Each stream's Length is checked against its data first.
inline std::string InflateStreams(const std::string& pdf) {
    std::string out;
    size_t pos = 0;
    size_t firstFlate = std::string::npos; // where the first compressed bytes start
    for (;;) {
        size_t start = pdf.find("stream\r\n", pos);
        if (start == std::string::npos) break;
        // The object's own dictionary: the one after its header (values may be dictionaries).
        size_t dictStart = pdf.rfind(" obj\r\n<<\r\n", start);
        size_t lengthAt = pdf.rfind("/Length ", start);
        size_t end = pdf.find("\r\nendstream\r\n", start);
        if (dictStart == std::string::npos || lengthAt == std::string::npos ||
            lengthAt < dictStart || end == std::string::npos) {
            ADD_FAILURE() << "stream at " << start << " without its dictionary or end";
            return pdf;
        }
        size_t dataStart = start + 8;
        size_t length = std::stoull(pdf.substr(lengthAt + 8));
        EXPECT_EQ(length, end - dataStart) << "Length of the stream at " << start;
        bool flate = pdf.substr(dictStart, start - dictStart).find("/Filter /FlateDecode\r\n") !=
                     std::string::npos;
        out.append(pdf, pos, lengthAt + 8 - pos);
        out += flate ? "#" : std::to_string(length);
        size_t lineEnd = pdf.find("\r\n", lengthAt);
        out.append(pdf, lineEnd, dataStart - lineEnd);
        if (flate) {
            if (firstFlate == std::string::npos) firstFlate = dataStart;
            out += Inflate(pdf.data() + dataStart, end - dataStart);
        } else {
            out.append(pdf, dataStart, end - dataStart);
        }
        out += "\r\nendstream\r\n";
        pos = end + 13;
    }
    out.append(pdf, pos, std::string::npos);
    size_t xref = out.rfind("xref\r\n0 ");
    if (xref == std::string::npos || firstFlate == std::string::npos) return out;
    size_t entry = out.find("\r\n", xref + 6) + 2 + 20; // after the free entry
    while (entry + 20 <= out.size() && out.compare(entry + 10, 10, " 00000 n\r\n") == 0) {
        if (std::stoull(out.substr(entry, 10)) > firstFlate) out.replace(entry, 10, 10, '#');
        entry += 20;
    }
    size_t startxref = out.rfind("startxref\r\n");
    if (startxref != std::string::npos) {
        size_t digits = startxref + 11;
        size_t lineEnd = out.find("\r\n", digits);
        if (lineEnd != std::string::npos) out.replace(digits, lineEnd - digits, "#");
    }
    return out;
}

// A writer test: a temporary folder to write documents into at the pinned clock.
class WriterTest : public logtest::LogTest {
protected:
    // Writes the document, checks its layout for `objects` objects and returns the file with
    // its streams inflated.
    std::string Write(PDFStuffer::CPDFFile& doc, size_t objects) {
        const std::string path = out.File("out.pdf");
        doc.SetDateClock(FixedTime);
        doc.SetOutputPath(path);
        EXPECT_TRUE(doc.WriteFile());
        const std::string pdf = testsupport::ReadFile(path);
        CheckLayout(pdf, objects);
        return InflateStreams(pdf);
    }
    testsupport::TempDir out;
};

} // namespace stuffertest
