// Output values: the exact bytes each class writes, the buffer, and the guards that keep a
// written object well-formed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "logger/log_fixture.h"
#include "stuffer/pdffile.h"
#include "stuffer/pdfobject.h"
#include "stuffer/stuffer_support.h"

using namespace PDFStuffer;
using stuffertest::FixedTime;
using stuffertest::ObjectText;

namespace {

// Pins the bytes of the value classes by letting each write itself into a CPDFMemBlock through
// GetPDF. Text checks a value alone, and ObjectText adds the numbered frame that a document puts
// around a registered object. Several tests build the same content by two routes and compare the
// results, which covers storage that the absolute strings do not reach. A value that cannot be
// written throws CSerializeError; the tests show where that error stops: a plain dictionary drops
// the pair, while an indirect object is replaced by null. Numbers in the expected text start at 3,
// after the catalog and the page tree root.
std::string Text(const CPDFObject& object) {
    CPDFMemBlock block;
    object.GetPDF(block);
    EXPECT_FALSE(block.Failed());
    return block.Text();
}

// Guesses the output size, and starts over with four times the room while zlib reports that the
// buffer is too small. For 100 bytes of input the tries are 3024, then 12096 bytes, and so on.
std::string Inflate(const char* data, size_t size) {
    std::string out(size * 20 + 1024, '\0');
    for (;;) {
        // uncompress reads the capacity from this variable and writes the real length back into
        // it, so it has to be set again on each pass.
        uLongf outSize = static_cast<uLongf>(out.size());
        int rc = uncompress(reinterpret_cast<Bytef*>(&out[0]), &outSize,
                            reinterpret_cast<const Bytef*>(data), static_cast<uLong>(size));
        if (rc == Z_BUF_ERROR) {
            out.resize(out.size() * 4);
            continue;
        }
        EXPECT_EQ(rc, Z_OK);
        out.resize(outSize);
        return out;
    }
}

// An object whose value fails to write.
class CFailingValue : public CPDFObject {
public:
    // Leaves an array open before it throws, so partial text that a container failed to remove
    // would be visible in the result.
    void GetPDF(CPDFMemBlock& block) const override {
        block.AddText("[1 2");
        throw CSerializeError("broken");
    }
};

class StufferValues : public logtest::LogTest {};

} // namespace

// Covers the buffer from empty appends through growth to failure and reset. A failed append must
// change nothing in the text and has to stay noticeable later.
TEST_F(StufferValues, BlockAppendsGrowsAndReportsFailure) {
    CPDFMemBlock block;
    // A null pointer, a zero length and a null block are no-ops: the block does not even allocate,
    // so its data pointer is still null.
    block.AddData(nullptr, 5);
    block.AddData("abc", 0);
    block.AddData(static_cast<const CPDFMemBlock*>(nullptr));
    EXPECT_EQ(block.Size(), 0u);
    EXPECT_EQ(block.Data(), nullptr);

    block.AddData("0123456789", 10);
    CPDFMemBlock other;
    // Appending copies. The same source can be added twice and keeps its own text.
    other.AddData(block);
    other.AddData(block);
    EXPECT_EQ(other.Text(), "01234567890123456789");
    EXPECT_EQ(block.Text(), "0123456789");
    // Many small appends do not reallocate each time.
    CPDFMemBlock many;
    // Counts the changes of capacity. Doubling from a single byte reaches 131072 after 18 of them,
    // within the bound of 20, while growing in steps of 4096 bytes would take 25.
    size_t reallocations = 0, capacity = 0;
    for (int i = 0; i < 100000; ++i) {
        many.AddData("x", 1);
        if (many.Capacity() != capacity) ++reallocations, capacity = many.Capacity();
    }
    EXPECT_EQ(many.Size(), 100000u);
    EXPECT_LT(reallocations, 20u);

    CPDFMemBlock limited;
    // The first ten bytes fit under the limit of 16. The second append would need 20, which is the
    // 0x14 in the message below, and is refused as a whole.
    limited.SetCapacityLimitForTesting(16);
    limited.AddData("0123456789", 10);
    EXPECT_FALSE(limited.Failed());
    limited.AddData("0123456789", 10);
    EXPECT_TRUE(limited.Failed());
    EXPECT_EQ(limited.Text(), "0123456789"); // nothing partial
    std::string logText = TempLog();
    // The message is compared letter by letter, so its spelling here and in the writer has to
    // change together.
    EXPECT_NE(logText.find("CPDFMemBlock::GrowBlock: error wile reallocating 0x14 bytes"),
              std::string::npos);
    EXPECT_NE(logText.find("CPDFMemBlock::AddData: cold not add data"), std::string::npos);
    other.AddData(limited); // the failure travels with the text
    EXPECT_TRUE(other.Failed());
    // Clears the failure mark and gives the memory back; the limited block is usable again.
    limited.Reset();
    EXPECT_FALSE(limited.Failed());
    EXPECT_EQ(limited.Capacity(), 0u);
}

// One row per form of a single value. The rows hold factories, so each object is built just before
// it is written and is gone after its check.
TEST_F(StufferValues, ScalarForms) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CPDFObject>()> make;
        std::string expected;
    };
    // A real is written without exponent, right-aligned in ten columns, with two decimals if these
    // preserve the value and more if they do not: 0.1 gives "0.10" but 0.001 keeps three.
    // 12345678.5 needs eleven columns and simply runs over. Infinity has no PDF form and is
    // written as 0.00.
    auto real = [](double v) {
        return [v] { return std::unique_ptr<CPDFObject>(CPDFNumber::Real(v)); };
    };
    // Bytes that cannot stand in a name become # and two hex digits. A # already followed by two
    // hex digits is taken as an escape and kept, so "A#20B" is not escaped twice; in "a#zz" it is
    // an ordinary character and becomes #23.
    auto name = [](const char* n) {
        return [n] { return std::unique_ptr<CPDFObject>(std::make_unique<CPDFName>(n)); };
    };
    // Takes the content without its outer parentheses. Balanced ones stay as they are; otherwise
    // both kinds are escaped, also in "a)b(c", where the counts match but the order does not. A
    // lone backslash at the end is doubled, since it would otherwise escape the closing
    // parenthesis.
    auto str = [](std::string s) {
        return [s] { return std::unique_ptr<CPDFObject>(std::make_unique<CPDFString>(s)); };
    };
    // Takes text that may bring its own delimiters. Valid hex passes unchanged, "<zz>" is not hex
    // and is wrapped as a literal string, and bare text gets parentheses and the escapes it needs.
    auto source = [](std::string s) {
        return [s] { return std::unique_ptr<CPDFObject>(std::make_unique<CPDFSourceString>(s)); };
    };
    // The smallest integer is built as -2147483647 - 1 because the literal 2147483648 does not fit
    // an int. The leap day row is one second before 1 March 2000, a year that is a leap year only
    // by the rule for multiples of 400.
    const std::vector<Case> cases = {
        {"new number", [] { return std::make_unique<CPDFNumber>(); }, "0"},
        {"integer",
         [] { return std::unique_ptr<CPDFObject>(CPDFNumber::Integer(-2147483647 - 1)); },
         "-2147483648"},
        {"real -2.5", real(-2.5), "     -2.50"},
        {"real 1.5", real(1.5), "      1.50"},
        {"real wide", real(12345678.5), "12345678.50"},
        {"real 0.1", real(0.1), "      0.10"},
        {"real 0.001 keeps its value", real(0.001), "     0.001"},
        {"real 1/3", real(1.0 / 3.0), "0.3333333333333333"},
        {"real tiny", real(1e-7), " 0.0000001"},
        {"real -0.125", real(-0.125), "    -0.125"},
        {"real not finite", real(std::numeric_limits<double>::infinity()), "      0.00"},
        {"name", name("Type"), "/Type"},
        {"name with blank", name("A B"), "/A#20B"},
        {"name escape kept", name("A#20B"), "/A#20B"},
        {"name lone hash", name("a#zz"), "/a#23zz"},
        {"name delimiters", name("(x)/[y]"), "/#28x#29#2F#5By#5D"},
        {"name high byte", name("\xE9t\xE9"), "/#E9t#E9"},
        {"empty name", name(""), "/"},
        {"string balanced", str("a(b)c"), "(a(b)c)"},
        {"string open paren", str("a(b"), "(a\\(b)"},
        {"string close paren", str("a)b(c"), "(a\\)b\\(c)"},
        {"string escapes kept", str("a\\)b\\\\"), "(a\\)b\\\\)"},
        {"string lone backslash", str("ab\\"), "(ab\\\\)"},
        {"source literal", source("(T(i)tle)"), "(T(i)tle)"},
        {"source literal unbalanced", source("(Ti(tle)"), "(Ti\\(tle)"},
        {"source hex", source("<4142 43>"), "<4142 43>"},
        {"source bad hex", source("<zz>"), "(<zz>)"},
        {"source bare", source("abc)"), "(abc\\))"},
        {"verbatim", [] { return std::make_unique<CPDFDestValue>("[3 0 R /XYZ 0 792 0]"); },
         "[3 0 R /XYZ 0 792 0]"},
        {"array item", [] { return std::make_unique<CPDFArray::CPDFArrayItem>("32/space"); },
         "32/space"},
        {"rect", [] { return std::make_unique<CPDFRect>(0, -1, 612, 792); }, "[0 -1 612 792]"},
        {"ref without target", [] { return std::make_unique<CPDFIndirectRef>(); }, "null"},
        {"true", [] { return std::make_unique<CPDFBool>(true); }, "true"},
        {"false", [] { return std::make_unique<CPDFBool>(); }, "false"},
        {"date epoch", [] { return std::make_unique<CPDFDate>(std::time_t(0)); },
         "(D:19700101000000Z)"},
        {"date leap day", [] { return std::make_unique<CPDFDate>(std::time_t(951868799)); },
         "(D:20000229235959Z)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(*c.make()), c.expected) << c.what;
    }

    // A date without a time of its own takes it from the clock of the write context.
    CPDFWriteContext context;
    // The clock belongs to the context, not to the date, so dates without a time written under one
    // context agree with each other.
    context.SetDateClock(FixedTime);
    CPDFMemBlock block;
    {
        // Ties the context to the block until the inner braces close. The check after them makes
        // sure that the block does not keep a pointer to it.
        CPDFWriteScope scope(block, context);
        CPDFDate().GetPDF(block);
        // A date with its own time ignores the clock, even when that time is 0; zero is a valid
        // time here, not a mark for "unset".
        CPDFDate(std::time_t(0)).GetPDF(block);
    }
    EXPECT_EQ(block.WriteContext(), nullptr);
    EXPECT_EQ(block.Text(), "(D:20231114221400Z)(D:19700101000000Z)");

    CPDFString raw("ignored");
    // Replaces the text from the constructor. The explicit length carries the zero byte along, and
    // the parenthesis is still escaped, giving six bytes with the delimiters.
    raw.SetRawString("x)\0", 3);
    EXPECT_EQ(Text(raw), std::string("(x\\)\0)", 6));
    raw.SetRawString("abc", 3);
    EXPECT_EQ(Text(raw), "(abc)");
}

// PDF allows only a point as the decimal separator, so the output must not follow a locale that
// uses a comma.
TEST_F(StufferValues, RealsIgnoreTheLocale) {
    const char* locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR", "German"};
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* chosen = nullptr;
    // Locale names differ between systems; the first one that is accepted is used.
    for (const char* l : locales) {
        if (std::setlocale(LC_NUMERIC, l)) {
            chosen = l;
            break;
        }
    }
    CPDFNumber n;
    // 2.75 takes the path with two decimals, 0.0625 the one that needs more. Both texts are made
    // while the chosen locale is active.
    n.SetReal(2.75);
    std::string two = Text(n);
    n.SetReal(0.0625);
    std::string four = Text(n);
    // The locale belongs to the whole process, so it is restored before the checks and before
    // other tests run.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(two, "      2.75");
    EXPECT_EQ(four, "    0.0625");
    // Comes after the checks, so the bytes are still compared under the old locale; the skip
    // reports that no comma locale was tried.
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma installed";
}

// Covers separators, storage inside the array, and what dictionaries do with empty, failing and
// nested values.
TEST_F(StufferValues, ArraysAndDictionaries) {
    // With false a blank follows each item, the last one included, hence the blank before "]". The
    // default puts a line end there instead.
    CPDFArray box(false);
    for (int v : {0, 0, 612, 792})
        box.AppendOwned(CPDFNumber::Integer(v));
    EXPECT_EQ(Text(box), "[0 0 612 792 ]\r\n");
    EXPECT_EQ(Text(CPDFArray()), "[]\r\n");
    CPDFArray procSet;
    for (const char* n : {"PDF", "Text"})
        procSet.AppendOwned(std::make_unique<CPDFName>(n));
    EXPECT_EQ(Text(procSet), "[/PDF\r\n/Text\r\n]\r\n");

    // Numbers, names and verbatim texts held in the array's own blocks are written in their
    // place among the other items, whatever the blocks: reserved or not, across the end of a
    // block, after a release.
    for (size_t reserved : {0, 3, 300}) {
        // Two arrays receive the same sequence: held through the calls that store values in the
        // array itself, objects through separately allocated values. With 3 reserved the items run
        // past the reservation, with 300 they stay inside it, and 0 skips Reserve.
        CPDFArray held(false);
        CPDFArray objects(false);
        if (reserved) held.Reserve(reserved, reserved);
        for (int i = 0; i < 150; ++i) {
            // Must come before the test for odd numbers. At 7, 57 and 107 it puts an owned object
            // between the stored values, so the output order has to hold across both kinds of
            // storage.
            if (i % 50 == 7) {
                held.AppendOwned(std::make_unique<CPDFName>("N"));
                objects.AppendOwned(std::make_unique<CPDFName>("N"));
            } else if (i % 10 == 3) {
                // The padding varies the length of the names: 3 gives "Name3" with three x, 113
                // gives "Name113" with thirteen.
                const std::string name = "Name" + std::to_string(i) + std::string(i % 20, 'x');
                held.AppendName(name);
                objects.AppendOwned(std::make_unique<CPDFName>(name));
            } else if (i % 10 == 5) {
                const std::string text = std::to_string(i) + ".50";
                held.AppendVerbatim(text);
                objects.AppendOwned(std::make_unique<CPDFDestValue>(text));
            } else if (i % 2) {
                // Runs through negative and positive values, from -74 at index 1 to 74 at index
                // 149.
                held.AppendInteger(i - 75);
                objects.AppendOwned(CPDFNumber::Integer(i - 75));
            } else {
                held.AppendReal(i / 4.0);
                objects.AppendOwned(CPDFNumber::Real(i / 4.0));
            }
        }
        EXPECT_EQ(held.Items().size(), 150u);
        EXPECT_EQ(Text(objects), Text(held)) << reserved;
        // Releasing drops stored and owned items alike, and the array is then written like a new
        // one.
        held.ReleaseBody();
        EXPECT_EQ(Text(held), "[]\r\n");
    }

    EXPECT_EQ(Text(CPDFDictionary()), "<<\r\n>>\r\n");

    CPDFFile doc; // numbers the stream below
    CPDFStream* contents = doc.CreateStream();
    ASSERT_NE(contents, nullptr);
    CPDFDictionary page;
    page.AddName("Type", "Page");
    page.AddReference("Contents", contents);
    // A value without text takes its key with it, since a key with nothing after it would pair up
    // with the next key.
    page.AddItem("Empty", std::make_unique<CPDFDestValue>(""));
    auto kids = std::make_unique<CPDFArray>();
    kids->AppendOwned(std::make_unique<CPDFName>("A"));
    page.AddItem("Kids", std::move(kids));
    page.AddItem("Bad", std::make_unique<CFailingValue>());
    page.AddItem("Inline", std::make_unique<CPDFStream>()); // a stream cannot stand inline
    page.AddItem("Last", std::make_unique<CPDFBool>(true));
    // Empty, Bad and Inline are missing while the pairs around them are intact. The blank line
    // after Kids arises because the array writes a line end and the pair adds its own.
    EXPECT_EQ(Text(page), "<<\r\n/Type /Page\r\n/Contents 3 0 R\r\n/Kids [/A\r\n]\r\n\r\n"
                          "/Last true\r\n>>\r\n");
    EXPECT_NE(TempLog().find("Bad Value"), std::string::npos);

    // The indirect dictionary writes its frame, leaves out empty values as well, and fails as a
    // whole when a value fails.
    CPDFDictionaryObj* obj = doc.CreateDictionaryObj();
    obj->AddName("Type", "Catalog");
    obj->AddItem("Empty", std::make_unique<CPDFDestValue>(""));
    EXPECT_EQ(ObjectText(doc, *obj), "4 0 obj\r\n<<\r\n/Type /Catalog\r\n>>\r\nendobj\r\n\r\n");
    obj->AddItem("Bad", std::make_unique<CFailingValue>());
    CPDFMemBlock block;
    // Called directly, the error reaches the caller. WriteObject turns the same failure into null
    // and still reports success, so one bad object does not stop the document and its number stays
    // defined.
    EXPECT_THROW(obj->GetPDF(block), CSerializeError);
    EXPECT_EQ(ObjectText(doc, *obj), "4 0 obj\r\nnull\r\nendobj\r\n\r\n");
}

// Values that the pair holds itself (AddName, AddReference, AddInteger, AddReal, AddBool,
// AddLiteral, AddBorrowed) are written as the same values added as objects, frozen or not, and
// count as values for HasValue.
TEST_F(StufferValues, ValuesHeldInThePairWriteAsObjects) {
    CPDFFile doc;
    CPDFStream* stream = doc.CreateStream();
    CPDFStream loose; // not registered: null, and counted as a bad reference
    // Lent to the dictionaries in the loop below by address, so it has to outlive them; it is
    // declared outside the loop for that reason.
    CPDFDictionary member;
    member.AddName("Inner", "Value");
    member.AddInteger("N", 7);
    using Held = std::function<void(CPDFDictionary&, const char*)>;
    using Object = std::function<std::unique_ptr<CPDFObject>()>;
    // One pair described twice: held adds it through the direct call, object builds the equivalent
    // value for AddItem.
    struct PairCase {
        const char* key;
        Held held;
        Object object;
    };
    auto name = [](const char* n) -> PairCase {
        return {nullptr, [n](CPDFDictionary& d, const char* k) { d.AddName(k, n); },
                [n] { return std::make_unique<CPDFName>(n); }};
    };
    // Passes a std::string instead of a pointer, so a name with a zero byte in the middle arrives
    // at full length.
    auto nameText = [](std::string n) -> PairCase {
        return {nullptr, [n](CPDFDictionary& d, const char* k) { d.AddName(k, n); },
                [n] { return std::make_unique<CPDFName>(n); }};
    };
    auto verbatim = [](std::string text) -> PairCase {
        return {nullptr, [text](CPDFDictionary& d, const char* k) { d.AddVerbatim(k, text); },
                [text] { return std::make_unique<CPDFDestValue>(text); }};
    };
    auto referenceTo = [](const CPDFObject* to) -> PairCase {
        return {nullptr, [to](CPDFDictionary& d, const char* k) { d.AddReference(k, to); },
                [to] { return std::make_unique<CPDFIndirectRef>(to); }};
    };
    auto integer = [](int32_t v) -> PairCase {
        return {nullptr, [v](CPDFDictionary& d, const char* k) { d.AddInteger(k, v); },
                [v] { return CPDFNumber::Integer(v); }};
    };
    auto real = [](double v) -> PairCase {
        return {nullptr, [v](CPDFDictionary& d, const char* k) { d.AddReal(k, v); },
                [v] { return CPDFNumber::Real(v); }};
    };
    auto boolean = [](bool v) -> PairCase {
        return {nullptr, [v](CPDFDictionary& d, const char* k) { d.AddBool(k, v); },
                [v] { return std::make_unique<CPDFBool>(v); }};
    };
    auto literal = [](const char* text) -> PairCase {
        return {nullptr, [text](CPDFDictionary& d, const char* k) { d.AddLiteral(k, text); },
                [text] { return std::make_unique<CPDFDestValue>(text); }};
    };
    // The helpers above leave the key null; this fills it in, so no row may be used without it.
    auto with = [](const char* key, PairCase c) {
        c.key = key;
        return c;
    };
    // The rows vary length, escaping in key and value, empty names and extreme numbers. The two
    // routes are compared only with each other here; the exact forms are pinned in ScalarForms.
    const std::vector<PairCase> cases = {
        with("Type", name("Page")), with("Odd Key#", name("a b/(c)#41\x80")),
        with("Empty", name("")), with("", name("NoKey")),
        // Long enough that the common name is held as a pointer to its literal.
        with("ColorSpace", name("DeviceRGB")), with("Filter", name("FlateDecode")),
        with("LongerKeyThanMost", name("NotACommonName")),
        with("Zero", nameText(std::string("a\0b", 3))), // a name cannot hold the zero byte
        with("LongName", nameText(std::string(40, 'n'))), with("Number", verbatim("0.500")),
        with("LongText", verbatim(std::string(30, '7'))), with("Contents", referenceTo(stream)),
        with("Gone", referenceTo(nullptr)), with("Loose", referenceTo(&loose)),
        with("Width", integer(612)), with("Min", integer(INT32_MIN)), with("Real", real(0.5)),
        with("Long", real(1.0 / 3.0)), with("Yes", boolean(true)), with("No", boolean(false)),
        with("Box", literal("[0 0 100 100]")),
        with("Blank", literal("")), // no text: the pair is left out
    };
    // The second pass repeats the comparison after both dictionaries have been frozen.
    for (bool freeze : {false, true}) {
        CPDFDictionary held;
        CPDFDictionary objects;
        for (const PairCase& c : cases) {
            c.held(held, c.key);
            objects.AddItem(c.key, c.object());
            // Asks whether a value is stored, not whether it writes anything: Blank counts
            // although its pair is left out. It has to be asked before freezing, because frozen
            // pairs are no longer found by key.
            EXPECT_TRUE(held.HasValue(c.key)) << c.key;
        }
        // A borrowed value is written as the object it points to, without owning it.
        held.AddBorrowed("Member", &member);
        // A separate copy with the same content, because objects takes ownership of its item
        // whereas member is only lent.
        auto copy = std::make_unique<CPDFDictionary>();
        copy->AddName("Inner", "Value");
        copy->AddInteger("N", 7);
        objects.AddItem("Member", std::move(copy));
        // A borrowed object that is registered is written as a reference rather than in place,
        // just like the pair added by AddReference.
        held.AddBorrowed("Registered", stream);
        objects.AddReference("Registered", stream);
        if (freeze) {
            CPDFMemBlock scratch;
            ASSERT_TRUE(held.FreezePairs(scratch));
            ASSERT_TRUE(objects.FreezePairs(scratch));
        }
        EXPECT_EQ(Text(objects), Text(held)) << freeze;
    }
    EXPECT_EQ(Text(member), "<<\r\n/Inner /Value\r\n/N 7\r\n>>\r\n"); // still its own

    // Pairs frozen in steps are written in order before the ones added after the last step.
    CPDFDictionary steps;
    CPDFMemBlock scratch;
    steps.AddInteger("A", 1);
    ASSERT_TRUE(steps.FreezePairs(scratch));
    ASSERT_TRUE(steps.FreezePairs(scratch)); // nothing new
    steps.AddName("B", "Two");
    steps.AddReal("C", 3.25);
    ASSERT_TRUE(steps.FreezePairs(scratch));
    steps.AddBool("D", false);
    // A and then B and C were frozen in separate steps and D is still pending, yet the text reads
    // as if the four had been added in one go.
    EXPECT_EQ(Text(steps), "<<\r\n/A 1\r\n/B /Two\r\n/C       3.25\r\n/D false\r\n>>\r\n");
    // Frozen pairs exist as text only: A cannot be looked up any more, and the count covers just
    // D.
    EXPECT_FALSE(steps.HasValue("A"));
    EXPECT_EQ(steps.ItemCount(), 1u);
    // Drops the frozen text together with the pending pair.
    steps.ReleaseBody();
    EXPECT_EQ(Text(steps), "<<\r\n>>\r\n");
    CPDFDictionary dict;
    // A null pointer stores no value, unlike an object that merely writes nothing, so HasValue is
    // false.
    dict.AddItem("Null", nullptr);
    EXPECT_FALSE(dict.HasValue("Null"));
    EXPECT_FALSE(dict.HasValue("Missing"));
    CPDFDictionary reference;
    reference.AddReference("S", stream);
    EXPECT_EQ(Text(reference), "<<\r\n/S 3 0 R\r\n>>\r\n");
}

// Checks that an object with a number is printed as a reference wherever it is met, and that one
// without a number never leads to an invalid reference.
TEST_F(StufferValues, RegisteredObjectsAreWrittenAsReferences) {
    CPDFFile doc;
    CPDFStream* stream = doc.CreateStream();
    // A registered object is referred to, in a dictionary and in an array, and a registered
    // object met as an item is written as a reference as well.
    CPDFDictionary dict;
    dict.AddReference("S", stream);
    CPDFArray array;
    array.AppendReference(stream);
    array.AppendItem(doc.Catalog());
    array.AppendItem(nullptr);
    EXPECT_EQ(Text(dict), "<<\r\n/S 3 0 R\r\n>>\r\n");
    // The null item keeps its place as the word null. In an array a skipped item would shift the
    // ones after it.
    EXPECT_EQ(Text(array), "[3 0 R\r\n1 0 R\r\nnull\r\n]\r\n");

    // A reference to an object that is not registered is never printed as a number.
    CPDFStream loose;
    // An unregistered object has number 0, so a printed reference would point at nothing; null is
    // valid there, and the log tells what happened.
    EXPECT_EQ(Text(CPDFIndirectRef(&loose)), "null");
    EXPECT_NE(TempLog().find("is not a registered object"), std::string::npos);
}

// Covers the stream frame, compression with its computed Length, sealing, and a stream with
// entries of its own.
TEST_F(StufferValues, Streams) {
    CPDFFile doc;
    CPDFStream* empty = doc.CreateStream();
    EXPECT_EQ(ObjectText(doc, *empty),
              "3 0 obj\r\n<<\r\n/Length 0\r\n>>\r\nstream\r\n\r\nendstream\r\nendobj\r\n\r\n");
    // Writing does not change the object: the second text equals the first.
    EXPECT_EQ(ObjectText(doc, *empty), ObjectText(doc, *empty));
    // Without the document the text lacks the "3 0 obj" and "endobj" lines; those come from
    // WriteObject, not from the stream.
    EXPECT_EQ(Text(*empty), "<<\r\n/Length 0\r\n>>\r\nstream\r\n\r\nendstream\r\n");

    // About 1.6 million bytes that repeat after 977 entries, or 7706 bytes. That is well within
    // the 32 KB window of deflate, so the data is sure to shrink far below the quarter demanded
    // later.
    std::string data;
    for (int i = 0; i < 200000; ++i)
        data += std::to_string(i % 977) + " 0 m ";
    CPDFStream* packed = doc.CreateStream();
    packed->SetFlateCompression();
    packed->SetFlateCompression();                                   // declared once
    // The 99 must not reach the file. Length is computed from the compressed bytes when the stream
    // is written, and a second entry would contradict it.
    packed->Dictionary().AddItem("Length", CPDFNumber::Integer(99)); // the writer's own
    packed->SetData(data.data(), data.size());
    std::string text = ObjectText(doc, *packed);
    const std::string head = "4 0 obj\r\n<<\r\n/Filter /FlateDecode\r\n/Length ";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text.substr(0, 80);
    size_t lengthEnd = text.find("\r\n", head.size());
    // Reads the declared length back from the text; the checks that follow use it to locate the
    // data.
    size_t length = std::stoul(text.substr(head.size(), lengthEnd - head.size()));
    const std::string mid = "\r\n>>\r\nstream\r\n";
    ASSERT_EQ(text.compare(lengthEnd, mid.size(), mid), 0);
    size_t dataStart = lengthEnd + mid.size();
    // Adding up head, data and closing lines must give the exact size, so the declared Length
    // neither cuts the data short nor leaves extra bytes.
    ASSERT_EQ(text.size(),
              dataStart + length + std::string("\r\nendstream\r\nendobj\r\n\r\n").size());
    EXPECT_LT(length, data.size() / 4);
    EXPECT_EQ(Inflate(text.data() + dataStart, length), data);

    // Sealing compresses now and keeps only the compressed bytes: the written text is the
    // same; data added afterwards is refused and fails the object instead of being lost.
    ASSERT_TRUE(packed->Seal());
    EXPECT_TRUE(packed->Sealed());
    // The buffer of uncompressed data is released by sealing, so from here on the written text can
    // come only from the compressed bytes.
    EXPECT_EQ(packed->Data().Size(), 0u);
    EXPECT_EQ(ObjectText(doc, *packed), text);
    packed->AppendData("late", 4);
    // Goes through GetPDF directly to see the exception itself; by way of the document the object
    // would turn into null.
    EXPECT_THROW(Text(*packed), std::exception);

    CPDFMStream* sound = doc.CreateMStream();
    sound->Type = "Sound";
    sound->R = "8000";
    sound->E = "Signed";
    sound->C = "1";
    sound->AppendData("ab", 2);
    // Names the filter by hand without SetFlateCompression, so the bytes count as already encoded:
    // "ab" is written untouched with Length 2. The members assigned above come after the
    // dictionary's own entries and before Length, in an order fixed by the class rather than by
    // the assignments.
    sound->Dictionary().AddName("Filter", "FlateDecode");
    EXPECT_EQ(ObjectText(doc, *sound),
              "5 0 obj\r\n<<\r\n/Filter /FlateDecode\r\n/R 8000\r\n/C 1\r\n"
              "/E /Signed\r\n/Type /Sound\r\n/Length 2\r\n>>\r\nstream\r\nab\r\n"
              "endstream\r\nendobj\r\n\r\n");
}

// Checks that a number is assigned at registration, without gaps, and separately for each
// document.
TEST_F(StufferValues, NumbersComeFromRegistrationOnly) {
    CPDFFile doc;
    EXPECT_EQ(doc.NextObjectNumber(), 3u);
    auto loose = std::make_unique<CPDFDictionaryObj>();
    EXPECT_EQ(loose->GetObjNum(), 0u); // not numbered until registered
    // Registration moves the ownership into the document, so a plain pointer is kept to look at
    // the object afterwards. It is valid as long as the document holds the object.
    CPDFDictionaryObj* raw = loose.get();
    EXPECT_EQ(doc.AddObject(std::move(loose)), 0);
    EXPECT_EQ(raw->GetObjNum(), 3u);
    // Null is refused with -1 and uses up no number: the stream added next is the fourth object in
    // the registry.
    EXPECT_EQ(doc.AddObject(nullptr), -1);
    EXPECT_EQ(doc.AddStream(nullptr), -1);
    EXPECT_EQ(doc.AddStream(std::make_unique<CPDFStream>()), 0);
    ASSERT_EQ(doc.Registry().size(), 4u);
    for (size_t i = 0; i < doc.Registry().size(); ++i) {
        // The object at index i has the number i + 1. A reader of the registry may rely on this to
        // find an object by its number.
        EXPECT_EQ(doc.Registry()[i]->GetObjNum(), i + 1);
    }
    EXPECT_EQ(doc.Registry()[0].get(), doc.Catalog());
    EXPECT_EQ(doc.Registry()[1].get(), doc.RootPages());
    EXPECT_EQ(raw->GetRefString(), "3 0 R");

    // Each document numbers its own objects: a second one starts again at 3 and leaves the
    // first one's numbering as it was.
    CPDFFile other;
    EXPECT_EQ(other.CreateStream()->GetObjNum(), 3u);
    // Numbers 3 and 4 are taken in this document, so the next is 5, whatever the other document
    // has created in the meantime.
    EXPECT_EQ(doc.CreateStream()->GetObjNum(), 5u);
    EXPECT_EQ(other.NextObjectNumber(), 4u);
}
