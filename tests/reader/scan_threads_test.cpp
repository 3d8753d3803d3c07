// The object scan shared out among worker threads in stretches of the image finds what the
// scan on one thread finds, wherever the stretches end: in a header, in a comment, in a
// string, in stream data the scan steps over, or in data whose endstream is lost. Each case is
// scanned on one thread and then on eight with every stretch size from one byte up, and the
// records, the choices and the log lines are compared.
#include <gtest/gtest.h>

#include <string>

#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "reader/pdffile.h"
#include "support/test_support.h"
#include "tests/logger/log_fixture.h"
#include "tests/reader/pdf_builder.h"

namespace {

using pdfbuild::Obj;
using pdfbuild::Stream;
using pdfbuild::Trailer;
using PDFParser::CPDFFile;

// What a scan of the text gives, written out: headers, the object table, the catalog, the
// cross-reference stream, the last trailer outside stream data, and the scan's log lines.
std::string ScanResult(const std::string& text, unsigned threads, size_t chunk, CLogStream& log) {
    settings::SetThreads(threads);
    CPDFFile::SetScanChunkForTesting(chunk);
    const size_t mark = testsupport::ReadFile(log.TemporaryLogPath()).size();
    auto file = CPDFFile::FromBytes(text.data(), text.size());
    file->FindFileObjects();
    CPDFFile::SetScanChunkForTesting(0);
    settings::SetThreads(0);
    std::string out;
    for (const CPDFFile::CHeader& h : file->Headers())
        out += "header " + std::to_string(h.position) + " " + std::to_string(h.value) + " " +
               std::to_string(h.number) + " " + std::to_string(h.generation) + "\n";
    for (size_t i = 0; i < file->ObjectCount(); ++i) {
        const PDFParser::CPDFSyntax* object = file->GetObjectAt(i);
        out += "object " + std::to_string(object->Offset()) + " " + std::to_string(object->Type()) +
               " " + std::to_string(object->GetLength()) + "\n";
    }
    out += "catalog " +
           std::to_string(file->HasCatalog() ? file->Catalog()->Offset() : PDFParser::Pos{-1}) +
           "\n";
    out += "xref " +
           std::to_string(file->CrossReferenceStream() ? file->CrossReferenceStream()->Offset()
                                                       : PDFParser::Pos{-1}) +
           "\n";
    out += "object streams " + std::to_string(file->HasObjectStreams()) + "\n";
    out += "trailer " + std::to_string(file->FindLastTrailer()) + "\n";
    // The log's lines without the time of day that starts a minute.
    const std::string lines = testsupport::ReadFile(log.TemporaryLogPath()).substr(mark);
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        const size_t bar = lines.find(" | ", at);
        out.append(lines, at, 6);
        if (bar < end) out.append(lines, bar, end - bar);
        out += '\n';
        at = end + 1;
    }
    return out;
}

// The first line where two results differ, for the failure message.
std::string FirstDifference(const std::string& one, const std::string& other) {
    size_t at = 0;
    while (at < one.size() && at < other.size() && one[at] == other[at])
        ++at;
    const size_t start = one.rfind('\n', at) == std::string::npos ? 0 : one.rfind('\n', at) + 1;
    return "one thread: " + one.substr(start, one.find('\n', at) - start) +
           "\nseveral:    " + other.substr(start, other.find('\n', at) - start);
}

struct BoundaryCase {
    const char* name;
    std::string text;
};

std::string Repeat(const std::string& part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

TEST(ScanThreads, EveryStretchSizeFindsWhatOneThreadFinds) {
    const std::string fake = "7 0 obj\n<< /Type /Catalog /Fake 1 >>\nendobj\ntrailer\n<< >>\n";
    const BoundaryCase cases[] = {
        // Headers with long numbers and gaps, split at every byte.
        {"headers", "%PDF-1.4\n" + Obj(123456, "<< /Type /Catalog /Pages 2 0 R >>") +
                        "2 0 % a comment\nobj [1 2 3] endobj\n" + Obj(3, "/Name") +
                        Obj(4, "(string)") + Obj(5, "<< /Type /Page >>", 7) + Trailer(123456)},
        // Header-like text in stream data that /Length steps over: not objects.
        {"stream data", Obj(1, "<< /Type /Catalog >>") + Stream(2, fake + fake) +
                            Obj(3, "<< /Type /Pages >>") + Stream(4, "8 0 obj << >> endobj") +
                            Trailer(1)},
        // The endstream is lost (a wrong /Length): the headers in the data are objects.
        {"endstream lost",
         Obj(1, "<< /Type /Catalog >>") + "2 0 obj\n<< /Length 3 >>\nstream\n" + fake +
             "\nendobj\n" + Obj(3, "<< /Length 99999 >>\nstream\n9 0 obj << >> endobj\nendstream") +
             "4 0 obj << /Length 5 >>\nstream\r" + fake + "endstream endobj\n"},
        // Comments, strings and digit runs that hide or fake headers.
        {"comments and strings",
         "12 % 3 0 obj << /Type /Catalog >>\n" + Obj(5, "<< /S (6 0 obj) /T 1 >>") +
             "99999999999 0 obj << /Type /Catalog >> endobj\n" + Repeat("1 2 3 4 5 ", 6) +
             Obj(8, "<< /Type /XRef /Root 5 0 R >>") + "%% 9 0 obj << >> endobj\n"},
        // Copies of one object, the later cut off by the end of the file.
        {"copies", Obj(1, "<< /Type /Catalog /V 1 >>") + Obj(2, "<< /Type /ObjStm >>") +
                       Obj(1, "<< /Type /Catalog /V 2 >>") + Obj(2, "[1 2]") +
                       "1 0 obj << /Type /Catalog /V 3 /Cut"},
    };
    testsupport::TempDir dir;
    CLogStream log(CLogStream::kProductNumber, "", dir.Path());
    log.SetClockForTesting(logtest::FixedClock);
    CLogStream::SetTestTarget(&log);
    log.SetThreshold(kLogAll);
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string one = ScanResult(c.text, 1, 0, log);
        ASSERT_NE(one.find("F: PDFParser::CPDFFile::FindFileObjects()"), std::string::npos);
        for (size_t chunk = 1; chunk <= c.text.size() + 1; ++chunk) {
            const std::string several = ScanResult(c.text, 8, chunk, log);
            ASSERT_TRUE(one == several) << "stretches of " << chunk << " bytes\n"
                                        << FirstDifference(one, several);
        }
    }
    CLogStream::SetTestTarget(nullptr);
}

// A larger file in many stretches, at the log's default level: the stretches' lines come out
// in file order, and stream data that holds a header starts in many of them.
TEST(ScanThreads, ManyStretchesOfALargerFile) {
    std::string text = "%PDF-1.4\n";
    for (int i = 1; i <= 1200; ++i)
        text += i % 7 == 0 ? Stream(i, "1 0 obj << /Type /Catalog >> endobj " + std::to_string(i))
                           : Obj(i, "<< /Type /Page /N " + std::to_string(i) + " >>");
    text += Obj(1201, "<< /Type /Catalog >>") + Trailer(1201);
    testsupport::TempDir dir;
    CLogStream log(CLogStream::kProductNumber, "", dir.Path());
    log.SetClockForTesting(logtest::FixedClock);
    CLogStream::SetTestTarget(&log);
    const std::string one = ScanResult(text, 1, 0, log);
    for (size_t chunk : {7u, 4096u}) {
        const std::string several = ScanResult(text, 8, chunk, log);
        EXPECT_TRUE(one == several) << chunk << "\n" << FirstDifference(one, several);
    }
    CLogStream::SetTestTarget(nullptr);
}

} // namespace
