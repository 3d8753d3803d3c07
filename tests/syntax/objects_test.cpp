// Parsed objects, key search, the object table and the value readers over small documents.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "logger/log_fixture.h"
#include "regex/regex.h"
#include "syntax/objects.h"
#include "syntax/stream.h"

using namespace PDFParser;

namespace {

// A document over an image string, with the objects of every "n g obj" header recorded in file
// order (dictionaries, arrays and names, as the object scan does).
class TestDocument : public CPDFDocument {
public:
    explicit TestDocument(std::string image) : image_(std::move(image)) {
        SetImage(image_.data(), image_.size());
        CRegPattern header("^([0-9]+) ([0-9]+) obj");
        const Pos n = static_cast<Pos>(image_.size());
        for (Pos p = FindPattern("[0-9]+ [0-9]+ obj", 0, n, +1); p >= 0;
             p = FindPattern("[0-9]+ [0-9]+ obj", p + 1, n, +1)) {
            if (p > 0 && image_[p - 1] >= '0' && image_[p - 1] <= '9') continue;
            header.Match(image_.data() + p);
            int number = std::stoi(header.GetGroup(1));
            int generation = std::stoi(header.GetGroup(2));
            Pos v = SkipWhite(p + header.GetGroupLength(0), n, +1);
            if (v < 0) break;
            const char* at = image_.data() + v;
            size_t rest = image_.size() - static_cast<size_t>(v);
            std::unique_ptr<CPDFSyntax> object;
            switch (GetElementType(v)) {
            case kElementDictionary:
                object = std::make_unique<CDictionary>(at, rest);
                break;
            case kElementArray:
                object = std::make_unique<CArray>(at, rest);
                break;
            case kElementName:
                object = std::make_unique<CName>(at, rest);
                break;
            default:
                continue;
            }
            object->SetOffset(v);
            object->SetDocument(this);
            Objects().Add(number, generation, std::move(object));
        }
    }
    const std::string& Image() const { return image_; }
    // The position of a text in the image.
    Pos Where(const char* text) const { return static_cast<Pos>(image_.find(text)); }

private:
    std::string image_;
};

// An encrypted document whose "decryption" adds the object number to every byte, or, with a
// key, its first byte.
class EncryptedDocument : public TestDocument {
public:
    using TestDocument::TestDocument;
    bool IsEncrypted() const override { return true; }
    void DecryptString(std::string& bytes, int number, int generation) override {
        for (char& c : bytes)
            c = static_cast<char>(c + number + generation);
    }
    void DecryptWithKey(std::string& bytes, const unsigned char* key, size_t length) override {
        for (char& c : bytes)
            c = static_cast<char>(c + (length ? key[0] : 0));
    }
};

CDictionary Dict(const std::string& text) {
    return CDictionary(text.data(), text.size());
}

struct KeyCase {
    const char* text;
    const char* key;
    const char* value; // text that the value position points at, null for -1
};

TEST(ObjectsTest, KeySearch) {
    const KeyCase cases[] = {
        {"<< /Type\n/Pages /Count 2 >>", "/Type", "/Pages"},
        {"<< /F10 1 0 R /F1 2 0 R >>", "/F1", "2 0 R >>"},
        {"<< /F10 1 0 R >>", "/F1", nullptr},
        {"<< /FontFile2 5 0 R >>", "/FontFile", nullptr},
        {"<< /FontFile2 5 0 R /FontFile 6 0 R >>", "/FontFile", "6 0 R"},
        {"<< /FontType 1 /Type /Catalog >>", "Type", "/Catalog"},
        {"<< /Type/Catalog>>", "/Type", "/Catalog"},
        {"<< /Type /Font >>", "\\/Type", "/Font"},
        {"<< /T (/Type /X) /Type /Y >>", "/Type", "/Y"},
        {"<< /U <2F54797065> /Type /Y >>", "/Type", "/Y"},
        {"<< /Res << /Length 3 >> /Length 9 >>", "/Length", "9 >>"},
        {"<< /K [ /Length 4 ] /Length 9 >>", "/Length", "9 >>"},
        // Only inside a nested value: that occurrence is taken.
        {"<< /Resources << /Font << /F1 2 0 R >> >> >>", "/Font", "<< /F1"},
        {"<< /A 1 >><< /B 2 >>", "/B", "2 >>"},
        {"<< /Count 3 /C [1 0 0] >>", "/C", "[1 0 0]"},
        {"<< /Type /Page >>", "/Pages", nullptr},
        {"<< /Type >>", "/Type", ">>"},
        {"<< /Type", "/Type", nullptr},
        // Duplicate keys: the first one. A key that another begins with, or that begins another.
        {"<< /A 1 /A 2 >>", "/A", "1 /A"},
        {"<< /Fo 1 /Font 2 >>", "/Font", "2 >>"},
        {"<< /Font 2 /Fo 1 >>", "/Fo", "1 >>"},
        {"<< /Fo 1 /Font 2 >>", "Font", "2 >>"},
        // Escaped names are compared as written.
        {"<< /F#20X 1 /F 2 >>", "/F", "2 >>"},
        {"<< /A#42 3 /AB 4 >>", "/A#42", "3 /AB"},
        {"<< /A#42 3 /AB 4 >>", "/AB", "4 >>"},
        // Malformed: an unclosed string ends the search; a stray ">>" does not go below depth 0.
        {"<< /T (open /Type /X >>", "/Type", nullptr},
        {"<< >> >> /Type /X >>", "/Type", "/X"},
    };
    for (const KeyCase& c : cases) {
        std::string text = c.text;
        // Built over the text, or appended into an owned dictionary when the text is not one
        // closed dictionary.
        CDictionary whole;
        std::unique_ptr<CDictionary> over;
        const CPDFSyntax* view = nullptr;
        try {
            over = std::make_unique<CDictionary>(text.data(), text.size());
            view = over.get();
        } catch (const CStatusError&) {
        }
        struct Raw : CPDFSyntax {
            explicit Raw(const std::string& t) { SetWindow(t.data(), t.size(), t.size()); }
        } raw(text);
        if (!view || view->GetLength() != text.size()) view = &raw;
        Pos p = view->ValuePos(c.key);
        if (!c.value) {
            EXPECT_EQ(p, -1) << c.text << " " << c.key;
        } else {
            ASSERT_GE(p, 0) << c.text << " " << c.key;
            EXPECT_EQ(text.compare(static_cast<size_t>(p), std::strlen(c.value), c.value), 0)
                << c.text << " " << c.key << " -> " << text.substr(static_cast<size_t>(p));
        }
    }
}

TEST(ObjectsTest, IsKeyValueIsAPrefixTest) {
    std::string pages = "<< /Type /Pages /Kids [] >>";
    CDictionary node = Dict(pages);
    EXPECT_TRUE(node.IsKeyValue("/Type", "/Page"));
    EXPECT_TRUE(node.IsKeyValue("/Type", "/Pages"));
    EXPECT_FALSE(node.IsKeyValue("/Type", "/Catalog"));
    EXPECT_FALSE(node.IsKeyValue("/Subtype", "/Page"));
    EXPECT_GE(node.KeyPos("\\/Type[ \r\n\t]+\\/Pages"), 0);
    std::string page = "<< /Type /Page >>";
    EXPECT_EQ(Dict(page).KeyPos("\\/Type[ \r\n\t]+\\/Pages"), -1);
}

TEST(ObjectsTest, NextKeyWalksTheKeys) {
    std::string text = "<< /Type /Font\r\n/Size 12>>";
    CDictionary dictionary = Dict(text);
    std::vector<std::string> keys;
    Pos key = 0, value = 0, length = 0;
    for (int i = 0; i < 10; ++i) {
        dictionary.NextKey(&key, &value, &length);
        if (key < 0) break;
        keys.push_back(text.substr(static_cast<size_t>(key), static_cast<size_t>(length)));
    }
    const std::vector<std::string> expected = {"/Type", "/Font", "/Size", "12"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(value, -1);
    dictionary.NextKey(nullptr, nullptr, nullptr);
    dictionary.ResetKeys();
    dictionary.NextKey(&key, &value, nullptr);
    EXPECT_EQ(key, 3);
    EXPECT_EQ(value, 9);
    // The cursor of a dictionary over text does not make it own the text.
    EXPECT_FALSE(dictionary.OwnsText());
    EXPECT_TRUE(CDictionary().OwnsText());
    // What only some dictionaries need lives out of line: one pointer beside the element.
    static_assert(sizeof(CDictionary) <= sizeof(CPDFSyntax) + sizeof(void*),
                  "a dictionary over text is an element and one pointer");
}

TEST(ObjectsTest, AppendConcatenatesOwnedDictionaries) {
    std::string a = "<< /A 1 >>", b = "<< /B 2 /A 3 >>";
    CDictionary target;
    EXPECT_EQ(target.Type(), kElementDictionary);
    EXPECT_EQ(target.GetLength(), 0u);
    target.Append(Dict(a));
    target.Append(Dict(b));
    EXPECT_EQ(std::string(target.Text(), target.GetLength()), a + b);
    EXPECT_EQ(target.ValuePos("/A"), 6); // the first occurrence wins
    CDictionary over = Dict(a);
    over.Append(Dict(b)); // only owned texts grow
    EXPECT_EQ(over.GetLength(), a.size());
}

TEST(ObjectsTest, ReferencesAndNames) {
    std::string ref = "12 0 R tail";
    CReference r(ref.data(), ref.size());
    EXPECT_EQ(r.GetLength(), 6u);
    EXPECT_STREQ(r.NumberText(), "12");
    EXPECT_STREQ(r.GenerationText(), "0");
    EXPECT_EQ(r.Number(), 12);

    // Line breaks between the parts, as damaged and rewritten files have them.
    std::string broken = "19\r\n0\nR]";
    CReference b(broken.data(), broken.size());
    EXPECT_EQ(b.GetLength(), 7u);
    EXPECT_EQ(b.Number(), 19);
    EXPECT_EQ(b.Generation(), 0);

    std::string header = "7 1 obj<<>>";
    CReference h(header.data(), header.size());
    EXPECT_EQ(h.GetLength(), 7u); // obj covered
    EXPECT_EQ(h.NumberText(), nullptr);
    EXPECT_EQ(h.Number(), 0);
    EXPECT_EQ(h.Generation(), 0);

    const struct {
        const char* text;
        size_t length;
    } names[] = {{"/Times-Roman", 6}, {"/a.b_c#20 x", 9}, {"/ x", 0}, {"/F1)", 4}, {"/", 0}};
    for (const auto& c : names) {
        std::string text = c.text;
        EXPECT_EQ(CName(text.data(), text.size()).GetLength(), c.length) << c.text;
    }
    std::string times = "/Times-Roman";
    EXPECT_EQ(CName(times.data(), times.size()).Value(), "Times");
}

// The numbers of a reference are those the pattern "([0-9]+)[ \t\r\n\f]+([0-9]+)[ \t\r\n\f]+R"
// finds first in its window, whatever white space stands between the parts.
TEST(ObjectsTest, ReferenceNumbersAgreeWithThePattern) {
    std::mt19937 random(11);
    const char blanks[] = " \t\r\n\f";
    const char tail[] = "0 R\nobj/]>";
    CRegPattern numbers("([0-9]+)[ \t\r\n\f]+([0-9]+)[ \t\r\n\f]+R");
    for (int round = 0; round < 500; ++round) {
        std::string text;
        auto run = [&](const char* set, size_t setSize, int most) {
            for (int k = 1 + static_cast<int>(random() % static_cast<unsigned>(most)); k > 0; --k)
                text.push_back(set[random() % setSize]);
        };
        run("0123456789", 10, 4);
        run(blanks, sizeof blanks - 1, 3);
        run("0123456789", 10, 3);
        run(blanks, sizeof blanks - 1, 3);
        text += random() % 4 == 0 ? "obj" : "R";
        run(tail, sizeof tail - 1, 6);
        CReference reference(text.data(), text.size());
        const std::string window(reference.Text(), reference.GetLength());
        if (numbers.Match(window.data(), window.size())) {
            ASSERT_TRUE(reference.HasNumbers()) << window;
            EXPECT_EQ(reference.NumberText(), numbers.GetGroup(1)) << window;
            EXPECT_EQ(reference.GenerationText(), numbers.GetGroup(2)) << window;
        } else {
            EXPECT_FALSE(reference.HasNumbers()) << window;
        }
    }
}

class ObjectsLogTest : public logtest::LogTest {};

TEST_F(ObjectsLogTest, FormatErrorsRaiseAfterTheirLine) {
    const struct {
        const char* text;
        int kind;
        const char* line;
    } cases[] = {
        {"[1]", kElementDictionary, "Incorrect dictionary format"},
        {"<<>>", kElementArray, "Incorrect array format"},
        {"x", kElementName, "Incorrect name format"},
        {"12 0 X", kElementReference, "Incorrect reference format"},
        {"", kElementDictionary, "Incorrect dictionary format"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        size_t mark = TempLogSize();
        try {
            switch (c.kind) {
            case kElementDictionary:
                CDictionary(text.data(), text.size());
                break;
            case kElementArray:
                CArray(text.data(), text.size());
                break;
            case kElementName:
                CName(text.data(), text.size());
                break;
            default:
                CReference(text.data(), text.size());
                break;
            }
            ADD_FAILURE() << c.text;
        } catch (const CStatusError& e) {
            EXPECT_EQ(e.Code(), -3);
        }
        EXPECT_NE(TempLog(mark).find(std::string(c.line) + ". Exiting with rc = -3"),
                  std::string::npos)
            << c.line;
    }
}

TEST(ObjectsTest, AppendItems) {
    std::string a = "[1 2]", b = " [ 3 [4] ]\r\n", c = "[]";
    CArray target;
    EXPECT_EQ(target.Type(), kElementArray);
    target.AppendItems(CArray(a.data(), a.size()));
    EXPECT_EQ(std::string(target.Text(), target.GetLength()), "[1 2]");
    std::string trimmed = b.substr(1);
    target.AppendItems(CArray(trimmed.data(), trimmed.size()));
    EXPECT_EQ(std::string(target.Text(), target.GetLength()), "[1 2 3 [4]]");
    target.AppendItems(CArray(c.data(), c.size()));
    EXPECT_EQ(std::string(target.Text(), target.GetLength()), "[1 2 3 [4] ]");
}

const char kDocument[] = "%PDF-1.4\n"
                         "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                         "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /MediaBox 5 0 R >>\nendobj\n"
                         "3 0 obj\n<< /Type /Page /Resources 4 0 R /Title (One) (Two) >>\nendobj\n"
                         "4 0 obj\n<< /Font << /F1 6 0 R >> >>\nendobj\n"
                         "5 0 obj\n[612 792.9 0 -0.5]\nendobj\n"
                         "6 0 obj\n/Helvetica\nendobj\n"
                         "4 0 obj\n<< /Later 1 >>\nendobj\n"
                         "8 0 obj\n[7 8]\nendobj\n";

TEST_F(ObjectsLogTest, ObjectTableLookups) {
    TestDocument doc(kDocument);
    ASSERT_EQ(doc.Objects().Size(), 8u);
    EXPECT_EQ(doc.GetObjectAt(0)->Type(), kElementDictionary);
    EXPECT_EQ(doc.GetObjectAt(5)->Type(), kElementName);
    EXPECT_EQ(doc.GetObjectAt(8), nullptr);

    // Two objects 4 0: the earlier one wins.
    CPDFSyntax* four = doc.GetObjectById(4, 0);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->Offset(), doc.Where("<< /Font"));
    int number = -1;
    int generation = -1;
    ASSERT_TRUE(four->SelfId(&number, &generation));
    EXPECT_EQ(number, 4);
    EXPECT_EQ(generation, 0);

    std::string text = "5 0 R";
    CReference five(text.data(), text.size());
    EXPECT_EQ(doc.GetIndirectObject(five), doc.GetObjectAt(4));

    size_t mark = TempLogSize();
    EXPECT_EQ(doc.GetObjectById(7, 0), nullptr);
    EXPECT_EQ(doc.GetObjectById(4, 1), nullptr);
    EXPECT_NE(TempLog(mark).find("Object ID=7 Gen=0 not found"), std::string::npos);
    EXPECT_NE(TempLog(mark).find("Object ID=4 Gen=1 not found"), std::string::npos);

    // An object header read as a reference has no numbers: object 0 0 is looked for.
    std::string header = "9 0 obj";
    CReference h(header.data(), header.size());
    EXPECT_EQ(doc.GetIndirectObject(h), nullptr);
    EXPECT_NE(TempLog(mark).find("Object ID=0 Gen=0 not found"), std::string::npos);

    CObjectTable table;
    table.Add(1, 0, nullptr); // ignored
    EXPECT_TRUE(table.Empty());
}

// The table's index over many pairs: it grows past its first sizes (with and without a
// reserve), pairs that differ in one half of their key only are told apart, and the first record
// of a pair stays the one found, also when the records are taken out and added again.
TEST(ObjectsTest, ObjectTableIndexOverManyPairs) {
    const std::string image = "/N";
    for (size_t reserve : {size_t(0), size_t(30000)}) {
        CObjectTable table;
        table.Reserve(reserve);
        std::vector<const CPDFSyntax*> first;
        // Numbers 0..9999 in generation 0, then again (second definitions), then the same
        // numbers in generation 1 and a number of the highest generation.
        for (int round = 0; round < 3; ++round) {
            for (int n = 0; n < 10000; ++n) {
                auto name = std::make_unique<CName>(image.data(), image.size());
                if (round != 1) first.push_back(name.get());
                table.Add(n, round == 2 ? 1 : 0, std::move(name));
            }
        }
        table.Add(-1, -1, std::make_unique<CName>(image.data(), image.size()));
        ASSERT_EQ(table.Size(), 30001u);
        for (int n = 0; n < 10000; ++n) {
            ASSERT_EQ(table.Find(n, 0), first[n]) << n;
            ASSERT_EQ(table.Find(n, 1), first[10000 + n]) << n;
        }
        EXPECT_EQ(table.Find(10000, 0), nullptr);
        EXPECT_EQ(table.Find(0, 2), nullptr);
        EXPECT_EQ(table.Find(-1, -1), table.At(30000).object.get());

        EXPECT_GE(table.HeldBytes(), 30001 * sizeof(CObjectRecord));
        std::vector<CObjectRecord> records = table.TakeRecords();
        EXPECT_TRUE(table.Empty());
        EXPECT_EQ(table.HeldBytes(), 0u); // the index's room goes too
        EXPECT_EQ(table.Find(5, 0), nullptr);
        // In reverse: the later definitions come first now.
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            table.Add(it->number, it->generation, std::move(it->object));
        EXPECT_EQ(table.Find(7, 0), table.At(30000 - 10007).object.get());
        EXPECT_NE(table.Find(7, 0), first[7]);
        table.Clear();
        EXPECT_EQ(table.Find(7, 0), nullptr);
    }
}

// Numbers far beyond the table's size are indexed apart from the others; when the table has
// grown to reach such a number, a later record of the pair does not hide the first one, and
// sparse, negative and huge numbers are all found.
TEST(ObjectsTest, ObjectTableFarNumbers) {
    const std::string image = "/N";
    auto name = [&] { return std::make_unique<CName>(image.data(), image.size()); };
    CObjectTable table;
    auto far = name();
    const CPDFSyntax* farFirst = far.get();
    table.Add(3000, 0, std::move(far));
    table.Add(2147483647, 0, name());
    table.Add(-5, 0, name());
    for (int n = 1; n <= 2000; ++n)
        table.Add(n, 0, name());
    auto again = name();
    const CPDFSyntax* farSecond = again.get();
    table.Add(3000, 0, std::move(again));
    table.Add(2999, 0, name());
    EXPECT_EQ(table.Find(3000, 0), farFirst);
    EXPECT_NE(table.Find(3000, 0), farSecond);
    EXPECT_EQ(table.Find(2147483647, 0), table.At(1).object.get());
    EXPECT_EQ(table.Find(-5, 0), table.At(2).object.get());
    EXPECT_EQ(table.Find(2000, 0), table.At(2002).object.get());
    EXPECT_EQ(table.Find(2999, 0), table.At(2004).object.get());
    EXPECT_EQ(table.Find(2998, 0), nullptr);
    EXPECT_EQ(table.Find(0, 0), nullptr);
    EXPECT_EQ(table.Find(1, 1), nullptr);
}

// Elements made in a pool: they sit side by side in few blocks, the table owns them like any
// other (mixed with elements of their own allocation), one whose constructor raises gives its
// room back, and a dictionary that owns text keeps it until it is destroyed.
TEST(ObjectsTest, ElementPool) {
    const std::string image = "<< /A 1 >> [1 2] /N <<";
    CElementPool pool;
    CObjectTable table;
    std::vector<const CPDFSyntax*> made;
    for (int n = 0; n < 3000; ++n) {
        CSyntaxPtr element;
        switch (n % 4) {
        case 0:
            element = pool.Make<CDictionary>(image.data(), image.size());
            break;
        case 1:
            element = pool.Make<CArray>(image.data() + 11, image.size() - 11);
            break;
        case 2:
            element = pool.Make<CName>(image.data() + 17, image.size() - 17);
            break;
        default:
            element = std::make_unique<CName>(image.data() + 17, image.size() - 17);
            break;
        }
        EXPECT_EQ(element->Pooled(), n % 4 != 3) << n;
        made.push_back(element.get());
        table.Add(n, 0, std::move(element));
    }
    // 3000 elements of at most ~100 bytes: a handful of blocks, not one for each.
    EXPECT_LT(pool.Capacity(), size_t(3000) * 100 + (1u << 20));
    for (int n = 0; n < 3000; ++n) {
        ASSERT_EQ(table.Find(n, 0), made[n]);
        EXPECT_EQ(table.Find(n, 0)->GetLength(), n % 4 == 0 ? 10u : n % 4 == 1 ? 5u : 2u) << n;
    }

    // A dictionary that does not close raises; its room is taken by the next element (the
    // room of an element is its size rounded up to 8 bytes, in the one block of a new pool).
    CElementPool fresh;
    const std::string open = "<< /A 1";
    auto first = fresh.Make<CName>(image.data() + 17, image.size() - 17);
    bool raised = false;
    try {
        fresh.Make<CDictionary>(open.data(), open.size());
    } catch (const CStatusError&) {
        raised = true;
    }
    EXPECT_TRUE(raised);
    auto second = fresh.Make<CName>(image.data() + 17, image.size() - 17);
    const size_t nameRoom = (sizeof(CName) + 7) & ~size_t(7);
    EXPECT_EQ(reinterpret_cast<const char*>(second.get()),
              reinterpret_cast<const char*>(first.get()) + nameRoom);

    // An empty dictionary made in the pool owns its growing text.
    auto owner = pool.Make<CDictionary>();
    CDictionary other(image.data(), image.size());
    owner->Append(other);
    EXPECT_EQ(std::string(owner->Text(), owner->GetLength()), "<< /A 1 >>");
    table.Clear();
}

TEST(ObjectsTest, ValueReaders) {
    TestDocument doc(kDocument);
    CPDFSyntax* pages = doc.GetObjectById(2, 0);
    CPDFSyntax* page = doc.GetObjectById(3, 0);
    ASSERT_TRUE(pages && page);

    // A dictionary through a reference.
    auto resources = page->ReadDictionary(page->ValuePos("/Resources"), &doc);
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(std::string(resources->Text(), resources->GetLength()),
              "<< /Font << /F1 6 0 R >> >>");
    EXPECT_EQ(page->ReadDictionary(-1, &doc), nullptr);
    auto none = page->ReadDictionary(page->ValuePos("/Type"), &doc); // a name: empty
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetLength(), 0u);
    auto font = resources->ResolveReference(resources->ValuePos("/F1"), &doc);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->Type(), kElementName);
    EXPECT_EQ(page->ResolveReference(page->ValuePos("/Type"), &doc), nullptr);

    // Arrays: direct, and appended through a reference.
    auto kids = pages->ReadArray(pages->ValuePos("/Kids"));
    ASSERT_NE(kids, nullptr);
    EXPECT_EQ(std::string(kids->Text(), kids->GetLength()), "[3 0 R]");
    EXPECT_EQ(kids->Offset(), doc.Where("[3 0 R]"));
    EXPECT_EQ(pages->ReadArray(pages->ValuePos("/MediaBox")), nullptr); // a reference
    CArray gathered;
    pages->AppendArray(pages->ValuePos("/Kids"), gathered, &doc);
    pages->AppendArray(pages->ValuePos("/MediaBox"), gathered, &doc);
    EXPECT_EQ(std::string(gathered.Text(), gathered.GetLength()), "[3 0 R 612 792.9 0 -0.5]");

    // Rectangles: ordered corners, truncated toward zero, through a reference.
    int box[4] = {1, 2, 3, 4};
    EXPECT_TRUE(pages->ReadRect(pages->ValuePos("/MediaBox"), box, &doc));
    EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{0, 0, 612, 792}));
    const struct {
        const char* text;
        bool ok;
        std::vector<int> box;
    } rects[] = {
        {"[612 792 0 0]", true, {0, 0, 612, 792}}, {"[10.9 -3.7 5 5]", true, {5, -3, 10, 5}},
        {"[.5 +2 -.9 4]", true, {0, 2, 0, 4}},     {"[1 2 3]", false, {9, 9, 9, 9}},
        {"[1 2 /A 3]", false, {9, 9, 9, 9}},       {"(x)", false, {9, 9, 9, 9}},
    };
    for (const auto& c : rects) {
        std::string text = c.text;
        struct Raw : CPDFSyntax {
            explicit Raw(const std::string& t) { SetWindow(t.data(), t.size(), t.size()); }
        } raw(text);
        int out[4] = {9, 9, 9, 9};
        EXPECT_EQ(raw.ReadRect(0, out, &doc), c.ok) << c.text;
        EXPECT_EQ(std::vector<int>(out, out + 4), c.box) << c.text;
    }

    // Strings of a plain document: greedy, from the first "(" to the last ")" of the element.
    std::string title = "unchanged";
    page->ReadString(page->ValuePos("/Title"), title, &doc);
    EXPECT_EQ(title, "One) (Two");
}

TEST(ObjectsTest, ReadStringOfAnEncryptedDocument) {
    EncryptedDocument doc("1 0 obj\n<< /T (a\\(b\\\\\\n) /R 2 0 R >>\nendobj\n"
                          "2 0 obj\n<< /X 1 >>\nendobj\n");
    CPDFSyntax* dictionary = doc.GetObjectById(1, 0);
    ASSERT_NE(dictionary, nullptr);
    const unsigned char key[] = {1};
    std::string out = "unchanged";
    dictionary->ReadString(dictionary->ValuePos("/T"), out, &doc); // no key
    EXPECT_EQ(out, "unchanged");
    dictionary->ReadString(dictionary->ValuePos("/T"), out, &doc, key, 1);
    // a ( b \ LF, each byte + 1: b ) c ] VT; re-escaped.
    EXPECT_EQ(out, "b\\)c]\x0b");
}

struct CopyCase {
    const char* text;
    char opening;
    char closing;
    bool ok;
    const char* output;
};

TEST(ObjectsTest, CopyBracketedPlain) {
    const CopyCase cases[] = {
        {"(abc\r\nmore)", '(', ')', true, "(abc)"},
        {"(a(b)c) x", '(', ')', true, "(a(b)c)"},
        {"(a\\)b) x", '(', ')', true, "(a\\)b)"},
        {"[1 [2] 3] x", '[', ']', true, "[1 [2] 3]"},
        {"[1\r\n2] x", '[', ']', true, "[1\r\n2]"},
        {"[(a]b) 1] x", '[', ']', true, "[(a]b) 1]"},
        {"<</A <ab> >> x", '<', '>', true, "<</A <ab> >>"},
        {"/XYZ 0 792 0] >>", '/', ']', true, "/XYZ 0 792 0]"},
        {"[1 2", '[', ']', true, "[1 2]"}, // cut by the window's end
        {"(abc", '(', ')', true, "(abc)"},
        {"x(abc)", '(', ')', false, ""},
        {"", '(', ')', false, ""},
    };
    for (const CopyCase& c : cases) {
        TestDocument doc(c.text);
        std::string out = "junk";
        EXPECT_EQ(doc.CopyBracketed(doc, 0, c.opening, c.closing, out), c.ok) << c.text;
        EXPECT_EQ(out, c.output) << c.text;
    }
    // Bounded by the source's window, not the image.
    TestDocument doc("[1 2] [3]");
    std::string image = doc.Image();
    struct Raw : CPDFSyntax {
        Raw(const char* t, size_t n, size_t e) { SetWindow(t, n, e); }
    } head(doc.Text(), 3, doc.GetLength());
    std::string out;
    EXPECT_TRUE(doc.CopyBracketed(head, 0, '[', ']', out));
    EXPECT_EQ(out, "[1 ]");
    EXPECT_FALSE(doc.CopyBracketed(head, 3, '[', ']', out));
}

TEST(ObjectsTest, CopyBracketedEncrypted) {
    EncryptedDocument doc("3 0 obj << /T (a\\101\\\r\nb\\q(c)) /H <4142 4> /D << /A 1 >> "
                          "/K [1 2] /N /Name >> endobj");
    CPDFSyntax* object = doc.GetObjectById(3, 0);
    ASSERT_NE(object, nullptr);
    std::string text = "3 0 R";
    CReference reference(text.data(), text.size());

    std::string out;
    CCopyLengths lengths;
    Pos t = object->ValuePos("/T");
    ASSERT_TRUE(doc.CopyBracketed(*object, t, '(', ')', out, &reference, &lengths));
    EXPECT_EQ(out, "(aAbq(c))"); // escapes resolved, nothing decrypted
    EXPECT_EQ(lengths.produced, 7u);
    EXPECT_EQ(lengths.consumed, std::string("(a\\101\\\r\nb\\q(c))").size());

    ASSERT_TRUE(doc.CopyBracketed(*object, t, '(', ')', out, &reference));
    EXPECT_EQ(out, "(dDet+f,)"); // each byte + 3
    ASSERT_TRUE(doc.CopyBracketed(*object, object->ValuePos("/H"), '<', '>', out, &reference));
    EXPECT_EQ(out, "<444543>");
    EXPECT_FALSE(doc.CopyBracketed(*object, object->ValuePos("/D"), '<', '>', out, &reference));
    ASSERT_TRUE(doc.CopyBracketed(*object, object->ValuePos("/K"), '[', ']', out, &reference));
    EXPECT_EQ(out, "[1 2]");
    ASSERT_TRUE(doc.CopyBracketed(*object, object->ValuePos("/N"), '/', '>', out, &reference));
}

const char kContents[] = "1 0 obj\n[2 0 R 3 0 R 1 0 R 4 0 R]\nendobj\n"
                         "2 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\nendobj\n"
                         "3 0 obj\n<< /Length 3 >>\nstream\ndef\nendstream\nendobj\n"
                         "4 0 obj\n[1 0 R 2 0 R]\nendobj\n";

TEST(ObjectsTest, FillStreamGathersInOrderAndStopsAtCycles) {
    TestDocument doc(kContents);
    std::string text = "<< /Contents [2 0 R 3 0 R] /Loop 1 0 R >>";
    struct Raw : CPDFSyntax {
        explicit Raw(const std::string& t) { SetWindow(t.data(), t.size(), t.size()); }
    } page(text);
    CStream two;
    page.FillStream(page.ValuePos("/Contents"), two, &doc);
    // Consecutive streams are separated by a line feed so that their operators never fuse.
    EXPECT_EQ(std::string(two.DecodedData(), two.DecodedLength()), "abc\ndef");

    // 1 0 R refers to itself directly and through 4 0 R: each stream is taken once per branch.
    CStream loop;
    EXPECT_EQ(page.FillStream(page.ValuePos("/Loop"), loop, &doc), 5);
    EXPECT_EQ(std::string(loop.DecodedData(), loop.DecodedLength()), "abc\ndef\nabc");
}

TEST(ObjectsTest, DeeplyNestedArraysDoNotExhaustTheStack) {
    std::string text(100000, '[');
    text += std::string(100000, ']');
    TestDocument doc("");
    struct Raw : CPDFSyntax {
        explicit Raw(const std::string& t) { SetWindow(t.data(), t.size(), t.size()); }
    } view(text);
    CStream target;
    EXPECT_EQ(view.FillStream(0, target, &doc), static_cast<Pos>(text.size()));
    EXPECT_EQ(target.DecodedLength(), 0u);
    CArray array(text.data(), text.size());
    EXPECT_EQ(array.GetLength(), text.size());
}

} // namespace
