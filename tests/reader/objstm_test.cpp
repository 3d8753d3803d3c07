#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "reader/objstm.h"
#include "reader/pdffile.h"
#include "resources/resdict.h"
#include "support/test_support.h"
#include "syntax/filters.h"
#include "tests/reader/pdf_builder.h"

namespace {

using pdfbuild::Obj;
using PDFParser::CPDFFile;
using Members = std::vector<std::pair<int, std::string>>;

// The decoded data of an object stream: the index, then the members one after the other.
std::string StreamData(const Members& members, size_t* first) {
    std::string index;
    std::string body;
    for (const auto& m : members) {
        index += std::to_string(m.first) + " " + std::to_string(body.size()) + " ";
        body += m.second + "\n";
    }
    *first = index.size();
    return index + body;
}

// An object stream object holding the members; Flate-compressed when asked.
std::string ObjStm(int number, const Members& members, bool flate = false,
                   const std::string& extra = "") {
    size_t first = 0;
    std::string data = StreamData(members, &first);
    std::string filter;
    if (flate) {
        std::vector<char> packed;
        PDFFilter::Flate().Encode(data.data(), data.size(), &packed);
        data.assign(packed.begin(), packed.end());
        filter = " /Filter /FlateDecode";
    }
    return pdfbuild::Stream(number, data,
                            " /Type /ObjStm /N " + std::to_string(members.size()) + " /First " +
                                std::to_string(first) + filter + extra);
}

const char kContent[] = "BT /F1 12 Tf 20 20 Td (Hi) Tj ET";

// Catalog 1, pages 2, page 3 (contents 4, a direct stream), font 5.
Members StructureMembers(const std::string& pageExtra = "") {
    return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >>" +
                    pageExtra + " >>"},
            {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
}

std::string Text(const PDFParser::CPDFSyntax* object) {
    return object ? std::string(object->Text(), object->GetLength()) : std::string("<none>");
}

TEST(ObjectStreams, IndexReader) {
    struct Case {
        const char* index;
        long long count;
        size_t pairs;
        bool complete;
    } cases[] = {
        {"1 0 2 15 3 40", 3, 3, true},
        {" 1 0\r\n2 15 % comment\n3 40 ", 3, 3, true},
        {"1 0 2 15", 5, 2, false},          // fewer pairs than /N
        {"1 0 2 15 3 40", -1, 3, true},     // no /N: every pair
        {"1 0 2 -15 3 40", 3, 1, false},    // a sign stops the index
        {"1 0 2 1.5", 2, 1, false},         // so does a point
        {"1 0 99999999999 4", 2, 1, false}, // an object number beyond int
        {"1 0 2", 2, 1, false},             // a pair cut in half
        {"", 0, 0, true},
    };
    for (const Case& c : cases) {
        size_t end = 0;
        bool complete = false;
        std::string index = c.index;
        auto entries =
            PDFParser::ReadObjectStreamIndex(index.data(), index.size(), c.count, &end, &complete);
        EXPECT_EQ(entries.size(), c.pairs) << c.index;
        EXPECT_EQ(complete, c.complete) << c.index;
    }
    std::string index = "7 0 8 123456789012 ";
    size_t end = 0;
    bool complete = false;
    auto entries = PDFParser::ReadObjectStreamIndex(index.data(), index.size(), 2, &end, &complete);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].number, 8);
    EXPECT_EQ(entries[1].offset, 123456789012ull);
    EXPECT_EQ(end, index.size() - 1);
}

// The catalog, page tree, page and font all in one object stream, with and without Flate; the
// only trailer is a cross-reference stream dictionary.
TEST(ObjectStreams, DocumentStructureInsideAnObjectStream) {
    Members members = StructureMembers(" /Rotate 6 0 R");
    members.push_back({6, "270"}); // a number member: no record, but its value is read
    for (bool flate : {false, true}) {
        std::string text = "%PDF-1.5\n" + ObjStm(10, members, flate) +
                           pdfbuild::Stream(4, kContent) +
                           pdfbuild::Stream(11, "0123", " /Type /XRef /Root 1 0 R /Size 12");
        int status = -1;
        auto file = pdfbuild::Load(text, &status);
        ASSERT_EQ(status, 0) << flate;
        EXPECT_EQ(file->ObjectStreamMembers(), 4u);
        ASSERT_TRUE(file->HasCatalog());
        EXPECT_TRUE(file->InObjectStream(*file->Catalog()));
        ASSERT_EQ(file->Pages().size(), 1u);
        const PDFParser::CPageRecord& page = *file->Pages()[0];
        EXPECT_EQ(page.mediaBox[2], 200);
        EXPECT_EQ(page.rotation.value_or(""), "270");
        ASSERT_TRUE(page.content);
        EXPECT_NE(
            std::string(page.content->DecodedData(), page.content->DecodedLength()).find("(Hi) Tj"),
            std::string::npos);
        EXPECT_NE(Text(file->GetObjectById(5, 0)).find("/Helvetica"), std::string::npos);
        // Resources written in a member are read in the stream's decoded data, not copied,
        // and their font dictionary with them.
        ASSERT_TRUE(page.resources);
        EXPECT_FALSE(page.resources->OwnsText());
        EXPECT_TRUE(file->InObjectStream(*page.resources));
        ASSERT_TRUE(page.resources->FontDictionary());
        EXPECT_FALSE(page.resources->FontDictionary()->OwnsText());
        EXPECT_EQ(page.resources->GetFontObjectNumber("F1"), 5);
        // A member counts as defined where its stream is.
        EXPECT_EQ(file->GetObjectById(5, 0)->Offset(), file->GetObjectById(10, 0)->Offset());
    }
}

TEST(ObjectStreams, TextsThatLastWithTheDocument) {
    auto file = pdfbuild::Load("%PDF-1.5\n" + ObjStm(10, StructureMembers()) +
                               pdfbuild::Stream(4, kContent) +
                               pdfbuild::Stream(11, "0123", " /Type /XRef /Root 1 0 R /Size 12"));
    ASSERT_TRUE(file->HasCatalog());
    const PDFParser::CPDFSyntax& member = *file->Catalog();
    ASSERT_TRUE(file->InObjectStream(member));
    const char* image = file->Image();
    const size_t size = static_cast<size_t>(file->Size());
    // The member's data: the catalog's text runs to the end of the decoded data, its two
    // trailing zero bytes included.
    const size_t rest = std::string(member.Text()).size() + 2;
    const std::string elsewhere = "<< /Font << >> >>";
    struct Case {
        const char* text;
        size_t length;
        bool lasts;
    };
    const Case cases[] = {
        {image, size, true},
        {image + size - 1, 1, true},
        {image + size - 1, 2, false}, // runs past the image
        {image + size, 1, false},
        {member.Text(), member.GetLength(), true},
        {member.Text(), rest, true},
        {member.Text(), rest + 1, false}, // runs past the decoded data
        {member.Text() - 1, 1, false},    // the index before the first member is not kept
        {elsewhere.data(), elsewhere.size(), false},
        {nullptr, 0, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(file->LastsWithDocument(cases[i].text, cases[i].length), cases[i].lasts) << i;
}

TEST(ObjectStreams, LatestDefinitionWinsAcrossDirectObjectsAndMembers) {
    const std::string head = "%PDF-1.5\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                             Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    const std::string tail = pdfbuild::Trailer(1);
    struct Case {
        const char* name;
        std::string body;
        const char* winner; // text of object 7 0
    } cases[] = {
        {"a member beats a direct definition before its stream",
         Obj(7, "<< /V /Direct >>") + ObjStm(20, {{7, "<< /V /Member >>"}}), "/Member"},
        {"an incremental update beats the member",
         ObjStm(20, {{7, "<< /V /Member >>"}}) + Obj(7, "<< /V /Update >>"), "/Update"},
        {"a later object stream beats an earlier one",
         ObjStm(20, {{7, "<< /V /First >>"}}) + ObjStm(21, {{7, "<< /V /Second >>"}}), "/Second"},
        {"within one stream the later index place wins",
         ObjStm(20, {{7, "<< /V /Early >>"}, {7, "<< /V /Late >>"}}), "/Late"},
        {"a member that does not parse leaves the direct one",
         Obj(7, "<< /V /Direct >>") + ObjStm(20, {{7, "<< /V /Broken"}}), "/Direct"},
    };
    for (const Case& c : cases) {
        int status = -1;
        auto file = pdfbuild::Load(head + c.body + tail, &status);
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_NE(Text(file->GetObjectById(7, 0)).find(c.winner), std::string::npos)
            << c.name << ": " << Text(file->GetObjectById(7, 0));
    }
}

// The text of the latest definition of each pair (what references to numbers and values read)
// is the same after the parsing pass freed the header records as before: direct numbers and
// strings (no table record), redefinitions, a cut-off last copy, members before and after a
// direct definition, and pairs never defined.
TEST(ObjectStreams, LatestValueTextsOutliveTheHeaderRecords) {
    const std::string text =
        "%PDF-1.5\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
        Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>") + Obj(3, "42") + Obj(4, "<< /A 1 >>") +
        Obj(5, "(a string)") + Obj(6, "<< /V /Direct >>") + Obj(9, "[1 2]", 1) +
        ObjStm(20, {{6, "<< /V /Member >>"}, {7, "<< /V /Member >>"}, {8, "17"}}) +
        Obj(7, "<< /V /Update >>") + Obj(4, "<< /A 2 >>") + Obj(3, "43") + Obj(11, "<< /Broken ") +
        Obj(12, "<< /W 1 >>") + pdfbuild::Trailer(1) + "12 0 obj\n<< /W 2 ";
    auto settled = CPDFFile::FromBytes(text.data(), text.size());
    ASSERT_EQ(settled->RunParsingPass(""), 0);
    EXPECT_TRUE(settled->Headers().empty());
    auto kept = CPDFFile::FromBytes(text.data(), text.size());
    kept->FindFileObjects();
    kept->ReadObjectStreams();
    ASSERT_FALSE(kept->Headers().empty());

    auto valueText = [](CPDFFile& file, int number, int generation) {
        const char* at = nullptr;
        size_t limit = 0;
        if (!static_cast<PDFParser::CPDFDocument&>(file).ObjectValueText(number, generation, &at,
                                                                         &limit))
            return std::string("<none>");
        return std::string(at, std::min<size_t>(limit, 16)) + "|" + std::to_string(limit);
    };
    for (int number = 0; number <= 22; ++number) {
        for (int generation = 0; generation <= 1; ++generation)
            EXPECT_EQ(valueText(*settled, number, generation), valueText(*kept, number, generation))
                << number << " " << generation;
    }
    struct Expected {
        int number;
        int generation;
        const char* begins;
    } expected[] = {{3, 0, "43"},
                    {4, 0, "<< /A 2 >>"},
                    {5, 0, "(a string)"},
                    {6, 0, "<< /V /Member"},
                    {7, 0, "<< /V /Update"},
                    {8, 0, "17"},
                    {9, 1, "[1 2]"},
                    {11, 0, "<< /Broken"},
                    {12, 0, "<< /W 2 "}};
    for (const Expected& e : expected)
        EXPECT_EQ(valueText(*settled, e.number, e.generation).rfind(e.begins, 0), 0u)
            << e.number << ": " << valueText(*settled, e.number, e.generation);
    for (auto pair : {std::make_pair(9, 0), std::make_pair(13, 0), std::make_pair(6, 1)})
        EXPECT_EQ(valueText(*settled, pair.first, pair.second), "<none>") << pair.first;
    // The table keeps the earlier whole copy of 12; its text is that of the cut-off one.
    EXPECT_NE(Text(settled->GetObjectById(12, 0)).find("/W 1"), std::string::npos);
}

// An incremental update that replaces the page (a member) is what the document shows; a later
// catalog in a new object stream replaces the old one.
TEST(ObjectStreams, UpdatedMemberIsRecoveredInItsUpdatedForm) {
    std::string text =
        "%PDF-1.5\n" + ObjStm(10, StructureMembers()) + pdfbuild::Stream(4, kContent) +
        pdfbuild::Trailer(1) +
        Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 400] /Contents 4 0 R /Rotate "
               "90 >>") +
        ObjStm(12, {{1, "<< /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >>"}}) +
        pdfbuild::Trailer(1);
    int status = -1;
    auto file = pdfbuild::Load(text, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(file->Pages().size(), 1u);
    EXPECT_EQ(file->Pages()[0]->mediaBox[2], 500);
    EXPECT_EQ(file->Pages()[0]->rotation.value_or(""), "90");
    EXPECT_EQ(file->PageMode().value_or(""), "UseOutlines");
}

TEST(ObjectStreams, DamagedStreamsGiveWhatTheyCan) {
    const std::string head = "%PDF-1.5\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                             Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    const Members three = {{7, "<< /K 7 >>"}, {8, "<< /K 8 >>"}, {9, "<< /K 9 >>"}};
    size_t first = 0;
    const std::string data = StreamData(three, &first);
    const std::string firstText = std::to_string(first);
    auto stream = [&](const std::string& body, const std::string& dictionary) {
        return "20 0 obj\n<< /Type /ObjStm " + dictionary + " >>\nstream\n" + body;
    };
    // An index of three members of its own and their texts.
    auto indexed = [&](const std::string& index, const std::string& body) {
        return stream(index + body, "/N 3 /First " + std::to_string(index.size()));
    };
    // Members long enough that a cut in the compressed data falls inside the second one.
    Members padded;
    unsigned seed = 7;
    for (int k = 7; k <= 9; ++k) {
        std::string pad;
        for (int i = 0; i < 300; ++i) {
            seed = seed * 1103515245u + 12345u;
            pad.push_back(static_cast<char>('a' + (seed >> 16) % 26));
        }
        padded.push_back({k, "<< /K " + std::to_string(k) + " /Pad (" + pad + ") >>"});
    }
    size_t paddedFirst = 0;
    const std::string paddedData = StreamData(padded, &paddedFirst);
    std::vector<char> packed;
    PDFFilter::Flate().Encode(paddedData.data(), paddedData.size(), &packed);
    const std::string flate(packed.begin(), packed.end());
    const std::string closed = "\nendstream\nendobj\n";
    struct Case {
        const char* name;
        std::string text;
        bool present[3]; // objects 7, 8, 9
    } cases[] = {
        {"whole", stream(data, "/N 3 /First " + firstText) + closed, {true, true, true}},
        {"an offset out of range",
         indexed("7 0 8 9999 9 22 ", data.substr(first)) + closed,
         {true, false, true}},
        {"an unclosed member",
         indexed("7 0 8 11 9 24 ", "<< /K 7 >>\n<< /K 8 /X [\n<< /K 9 >>\n") + closed,
         {true, false, true}},
        {"/N larger than the index",
         stream(data, "/N 999999999 /First " + firstText) + closed,
         {true, true, true}},
        {"/N missing", stream(data, "/First " + firstText) + closed, {true, true, true}},
        {"comments before members (as QDF files write them)",
         indexed("7 0 8 23 9 46 ",
                 "%% member 7\n<< /K 7 >>\n%% member 8\n<< /K 8 >>\n%% 9\r\n<< /K 9 >>") +
             closed,
         {true, true, true}},
        {"/First missing", stream(data, "/N 3") + closed, {true, true, true}},
        {"/First beyond the data", stream(data, "/N 3 /First 99999") + closed, {true, true, true}},
        {"two members at one offset",
         indexed("7 0 8 0 9 22 ", data.substr(first)) + closed,
         {true, false, true}},
        {"cut short without endstream",
         stream(data.substr(0, data.size() - 8), "/N 3 /First " + firstText),
         {true, true, false}},
        {"Flate data cut short",
         stream(flate.substr(0, flate.size() * 6 / 10),
                "/N 3 /First " + std::to_string(paddedFirst) + " /Filter /FlateDecode") +
             closed,
         {true, true, false}}, // member 8, cut inside its /Pad, keeps its /K
        {"cut short before the next object",
         stream(data.substr(0, data.size() - 8), "/N 3 /First " + firstText) +
             Obj(30, "<< /Next 1 >>"),
         {true, true, false}},
    };
    for (const Case& c : cases) {
        int status = -1;
        auto file = pdfbuild::Load(head + c.text, &status);
        EXPECT_EQ(status, 0) << c.name;
        for (int k = 0; k < 3; ++k) {
            const PDFParser::CPDFSyntax* object = file->GetObjectById(7 + k, 0);
            EXPECT_EQ(object != nullptr, c.present[k]) << c.name << ": object " << 7 + k;
            if (object) {
                EXPECT_NE(Text(object).find("/K " + std::to_string(7 + k)), std::string::npos)
                    << c.name;
            }
        }
    }
}

// Object streams that refer to themselves or to each other end: /Extends loops, a stream that
// lists itself, two streams that hold each other's numbers, an /Extends to a stream whose type
// is lost.
TEST(ObjectStreams, SelfAndMutuallyReferringStreamsEnd) {
    const std::string head = "%PDF-1.5\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                             Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    struct Case {
        const char* name;
        std::string text;
        int member;
    } cases[] = {
        {"extends itself", ObjStm(20, {{7, "<< /K 7 >>"}}, false, " /Extends 20 0 R"), 7},
        {"extends in a ring",
         ObjStm(20, {{7, "<< /K 7 >>"}}, false, " /Extends 21 0 R") +
             ObjStm(21, {{8, "<< /K 8 >>"}}, false, " /Extends 20 0 R"),
         8},
        {"lists itself", ObjStm(20, {{20, "<< /Type /ObjStm /N 1 /First 0 >>"}, {7, "<< /K 7 >>"}}),
         7},
        {"hold each other's numbers",
         ObjStm(20, {{21, "<< /K 21 >>"}, {7, "<< /K 7 >>"}}) +
             ObjStm(21, {{20, "<< /K 20 >>"}, {8, "<< /K 8 >>"}}),
         8},
        {"extends a stream with a lost /Type",
         ObjStm(20, {{7, "<< /K 7 >>"}}, false, " /Extends 21 0 R") +
             pdfbuild::Stream(21, "9 0 << /K 9 >>", " /Typ /ObjStm /N 1 /First 4"),
         9},
    };
    for (const Case& c : cases) {
        int status = -1;
        auto file = pdfbuild::Load(head + c.text + pdfbuild::Trailer(1), &status);
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_NE(file->GetObjectById(c.member, 0), nullptr) << c.name;
    }
}

// Cross-reference stream dictionaries are trailers: /Info of the latest one that has it, /Root
// when the catalog lost its /Type; a hybrid file's xref stream without /Root leaves the trailer's.
TEST(ObjectStreams, CrossReferenceStreamDictionariesServeAsTrailers) {
    const Members members = {{1, "<< /Pages 2 0 R >>"},
                             {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                             {6, "<< /Title (Old) >>"},
                             {7, "<< /Title (From the xref stream) /Author <4142> >>"}};
    std::string text = "%PDF-1.5\n" + ObjStm(10, members) +
                       pdfbuild::Stream(11, "0123", " /Type /XRef /Info 6 0 R /Size 12") +
                       pdfbuild::Stream(12, "0123", " /Type /XRef /Root 1 0 R /Info 7 0 R") +
                       pdfbuild::Stream(13, "0123", " /Type /XRef /Size 14");
    int status = -1;
    auto file = pdfbuild::Load(text, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(file->Info().present);
    EXPECT_EQ(file->Info().title.value_or(""), "(From the xref stream)");
    EXPECT_EQ(file->Info().author.value_or(""), "<4142>");

    std::string hybrid = "%PDF-1.5\n" + ObjStm(10, StructureMembers()) +
                         pdfbuild::Stream(4, kContent) + Obj(6, "<< /Pages 2 0 R >>") +
                         pdfbuild::Stream(11, "0123", " /Type /XRef /Size 12") +
                         pdfbuild::Trailer(6, " /XRefStm 100");
    file = pdfbuild::Load(hybrid, &status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(file->HasCatalog());
    EXPECT_EQ(file->Pages().size(), 1u);
}

// The qpdf fixture encrypted with RC4 keeps its document information inside the object stream:
// the stream is decrypted as a whole, its strings are not decrypted again.
TEST(ObjectStreams, EncryptedMembersAreNotDecryptedTwice) {
    std::string bytes = testsupport::ReadFile(testsupport::FixturePath("objstm/objstm-rc4.pdf"));
    ASSERT_FALSE(bytes.empty());
    auto file = CPDFFile::FromBytes(bytes.data(), bytes.size());
    file->FindFileObjects();
    ASSERT_EQ(file->GetIsEncrypted("user"), 0);
    file->ReadObjectStreams(); // before decryption: waits for it
    EXPECT_EQ(file->ObjectStreamMembers(), 0u);
    file->PrepareEncryptedStreams();
    file->ReadObjectStreams();
    EXPECT_GT(file->ObjectStreamMembers(), 0u);
    file->GetInfo();
    EXPECT_EQ(file->Info().producer.value_or(""), "(GPL Ghostscript 10.00.0)");
    ASSERT_EQ(file->Parse(), 0);
    EXPECT_EQ(file->Pages().size(), 3u);
}

} // namespace
