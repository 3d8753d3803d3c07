// Hostile documents made at run time (the large ones are never stored): small files whose
// streams decode to far more than the file, used many times over, and fonts with absurd
// character ranges. Shared by the hostile-input test and the hostile benchmark.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace hostile {

inline std::string Object(int number, const std::string& body) {
    return std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
}

inline std::string StreamObject(int number, const std::string& data,
                                const std::string& extra = "") {
    return Object(number, "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" +
                              data + "\nendstream");
}

// zlib data that inflates to `head` followed by zero bytes, `decoded` bytes in all.
inline std::string ZeroBomb(const std::string& head, size_t decoded) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit(&zs, 9) != Z_OK) return std::string();
    std::string out;
    std::vector<unsigned char> buffer(size_t(1) << 16);
    auto feed = [&](const char* bytes, size_t length, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
        zs.avail_in = static_cast<uInt>(length);
        int rc = Z_OK;
        do {
            zs.next_out = buffer.data();
            zs.avail_out = static_cast<uInt>(buffer.size());
            rc = deflate(&zs, flush);
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - zs.avail_out);
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc == Z_OK));
    };
    feed(head.data(), head.size(), Z_NO_FLUSH);
    const std::vector<char> zeros(size_t(1) << 20, 0);
    for (size_t left = decoded > head.size() ? decoded - head.size() : 0; left > 0;) {
        const size_t length = left < zeros.size() ? left : zeros.size();
        feed(zeros.data(), length, Z_NO_FLUSH);
        left -= length;
    }
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// The content every bomb starts with: a stroke, so that the content counts as content.
constexpr const char kStrokeHead[] = "0 0 m 100 100 l S\n";

// The catalog (1), the page tree (2) over `pages` page objects numbered from `firstPage` and
// the trailer around `body`.
inline std::string Document(int firstPage, int pages, const std::string& body) {
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(firstPage + i) + " 0 R ";
    return "%PDF-1.4\n" + Object(1, "<< /Type /Catalog /Pages 2 0 R >>") +
           Object(2, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids +
                         "] /MediaBox [0 0 200 200] >>") +
           body + "trailer\n<< /Size " + std::to_string(firstPage + pages) +
           " /Root 1 0 R >>\nstartxref\n0\n%%EOF\n";
}

// One Flate stream decoding to `decoded` bytes, used `references` times in the /Contents
// array of each of `pages` pages.
inline std::string SharedContents(int pages, int references, size_t decoded) {
    std::string body = StreamObject(3, ZeroBomb(kStrokeHead, decoded), " /Filter /FlateDecode");
    std::string contents;
    for (int i = 0; i < references; ++i)
        contents += "3 0 R ";
    for (int i = 0; i < pages; ++i)
        body += Object(10 + i, "<< /Type /Page /Parent 2 0 R /Contents [" + contents + "] >>");
    return Document(10, pages, body);
}

// One page that selects `fonts` fonts, every one of them with the same ToUnicode stream, which
// decodes to `decoded` bytes.
inline std::string SharedToUnicode(int fonts, size_t decoded) {
    std::string content = "BT\n";
    std::string resources;
    std::string body = StreamObject(3, ZeroBomb("", decoded), " /Filter /FlateDecode");
    for (int i = 0; i < fonts; ++i) {
        const std::string name = "F" + std::to_string(i);
        content += "/" + name + " 12 Tf 10 10 Td (a) Tj\n";
        resources += "/" + name + " " + std::to_string(100 + i) + " 0 R ";
        body += Object(100 + i, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                "/ToUnicode 3 0 R >>");
    }
    content += "ET\n";
    body += StreamObject(4, content);
    body += Object(10, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << " +
                           resources + ">> >> >>");
    return Document(10, 1, body);
}

// A simple font whose /LastChar is two billion, with `widths` widths.
inline std::string HugeLastChar(size_t widths) {
    std::string array;
    array.reserve(widths * 4 + 2);
    array += "[";
    for (size_t i = 0; i < widths; ++i)
        array += "500 ";
    array += "]";
    std::string body = StreamObject(4, "BT /F1 12 Tf 10 10 Td (abc) Tj ET");
    body += Object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Foo /FirstChar 32 "
                      "/LastChar 2000000000 /Widths 6 0 R /FontDescriptor 7 0 R >>");
    body += Object(6, array);
    body += Object(7, "<< /Type /FontDescriptor /FontName /Foo /Flags 32 /FontBBox [0 0 1000 "
                      "1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                      ">>");
    body += Object(10, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << "
                       "/F1 5 0 R >> >> >>");
    return Document(10, 1, body);
}

// A composite font whose /W gives `widths` widths from CID 0 on, then an entry for CIDs that
// cannot exist.
inline std::string WideCidWidths(size_t widths) {
    std::string array;
    array.reserve(widths * 4 + 64);
    array += "[0 [";
    for (size_t i = 0; i < widths; ++i)
        array += "500 ";
    array += "] 70000 80000 500]";
    std::string body = StreamObject(4, "BT /F1 12 Tf 10 10 Td <0001> Tj ET");
    body += Object(5, "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H "
                      "/DescendantFonts [6 0 R] >>");
    body += Object(6, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << "
                      "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor "
                      "7 0 R /W " +
                          array + " >>");
    body += Object(7, "<< /Type /FontDescriptor /FontName /Foo /Flags 4 /FontBBox [0 0 1000 "
                      "1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                      ">>");
    body += Object(10, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << "
                       "/F1 5 0 R >> >> >>");
    return Document(10, 1, body);
}

} // namespace hostile
