// Builds small PDF texts for the reader's tests: objects, streams with a right /Length, and
// trailers, assembled into whole (or deliberately damaged) files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reader/pdffile.h"
#include "syntax/filters.h"

namespace pdfbuild {

inline std::string Obj(int number, const std::string& body, int generation = 0) {
    return std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body +
           "\nendobj\n";
}

inline std::string Stream(int number, const std::string& data, const std::string& extra = "") {
    return Obj(number, "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" +
                           data + "\nendstream");
}

inline std::string Trailer(int root, const std::string& extra = "") {
    return "trailer\n<< /Size 50 /Root " + std::to_string(root) + " 0 R" + extra +
           " >>\nstartxref\n0\n%%EOF\n";
}

// The data packed by the library's own Flate encoder.
inline std::string Deflated(const std::string& data) {
    std::vector<char> out;
    PDFFilter::Flate flate;
    EXPECT_TRUE(flate.Encode(data.data(), data.size(), &out));
    return std::string(out.begin(), out.end());
}

// A sound file of one 10 x 10 page that draws a line.
inline std::string OnePageFile() {
    return "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
           Obj(2, "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 10 10] >>") +
           Obj(3, "<< /Type /Page /Contents 4 0 R >>") + Stream(4, "0 0 m S") + Trailer(1);
}

// A document over the text after the parsing pass (no password) and, when that succeeds, the
// page pass; the status of the first that fails, or 0, in *status.
inline std::unique_ptr<PDFParser::CPDFFile> Load(const std::string& text, int* status = nullptr) {
    auto file = PDFParser::CPDFFile::FromBytes(text.data(), text.size());
    int result = file->RunParsingPass("");
    if (result == 0) result = file->Parse();
    if (status) *status = result;
    return file;
}

} // namespace pdfbuild
