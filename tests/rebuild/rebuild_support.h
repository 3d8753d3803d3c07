// What the pass-4 tests share: a small document text, rebuilding it, and asking qpdf whether
// the written file is sound.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "reader/pdffile.h"
#include "rebuild/writeparsed.h"
#include "support/test_support.h"
#include "tests/reader/pdf_builder.h"

namespace rebuildtest {

// A document of `pages` pages (objects 10 on), each drawing `content` (object 3) with the
// resources `resources`; `objects` are the other objects (numbered from 20 by convention).
inline std::string Page(const std::string& resources, const std::string& content,
                        const std::string& objects, int pages = 1) {
    std::string text = "%PDF-1.4\n";
    std::string kids;
    std::string pageObjects;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(10 + i) + " 0 R ";
        pageObjects += pdfbuild::Obj(
            10 + i, "<< /Type /Page /Parent 2 0 R /Contents 3 0 R /Resources " + resources + " >>");
    }
    text += pdfbuild::Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    text += pdfbuild::Obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                 std::to_string(pages) + " >>");
    text += pdfbuild::Stream(3, content) + objects + pageObjects;
    return text + pdfbuild::Trailer(1);
}

// The file pass 4 writes for the document `text`, empty when none is written. WriteParsedFile
// is expected to succeed unless `written` is given to receive what it returned.
inline std::string Rebuild(const std::string& text, bool* written = nullptr) {
    testsupport::TempDir dir;
    auto source = pdfbuild::Load(text);
    const std::string path = dir.File("out.pdf");
    const bool ok = PDFParser::WriteParsedFile(*source, path.c_str());
    if (written)
        *written = ok;
    else
        EXPECT_TRUE(ok);
    return platform::Exists(path) ? testsupport::ReadFile(path) : std::string();
}

// Whether qpdf finds the structure sound (true where it is not installed). With
// `placeholderData` the streams hold placeholder bytes, so qpdf's warnings that their data does
// not decode are accepted.
inline bool QpdfAccepts(const std::string& bytes, bool placeholderData = false) {
#if defined(_WIN32)
    (void)bytes;
    (void)placeholderData;
    return true;
#else
    if (std::system("command -v qpdf >/dev/null 2>&1") != 0) return true;
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("check.pdf"), bytes);
    const std::string command =
        "qpdf --check '" + dir.File("check.pdf") + "' >'" + dir.File("report.txt") + "' 2>&1";
    if (std::system(command.c_str()) == 0) return true;
    if (!placeholderData) return false;
    const std::string report = testsupport::ReadFile(dir.File("report.txt"));
    size_t pos = 0;
    bool any = false;
    while ((pos = report.find("WARNING: ", pos)) != std::string::npos) {
        const std::string line = report.substr(pos, report.find('\n', pos) - pos);
        pos += 9;
        any = true;
        if (line.find("error decoding stream data") == std::string::npos &&
            line.find("stream will be re-processed") == std::string::npos &&
            line.find("output may still be valid") == std::string::npos)
            return false;
    }
    return any;
#endif
}

} // namespace rebuildtest
