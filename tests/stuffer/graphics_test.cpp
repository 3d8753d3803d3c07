// The output patterns and graphic states: the stub pattern, the default graphic state and a
// full one in a written file (golden bytes), and the bodies each writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logger/log_fixture.h"
#include "stuffer/graphics.h"
#include "stuffer/pdffile.h"
#include "stuffer/stuffer_support.h"

using namespace PDFStuffer;
using stuffertest::ExpectGolden;

namespace {

// Serialises the object straight into a memory block, without a file or an object number, so a
// test can match its bytes alone. The string is built from pointer and size, so it does not depend
// on a terminating zero.
std::string Body(const CPDFObject& object) {
    CPDFMemBlock block;
    object.GetPDF(block);
    return std::string(block.Data(), block.Size());
}

class StufferGraphics : public stuffertest::WriterTest {};

} // namespace

TEST_F(StufferGraphics, StubPatternAndDefaultStateInAFile) {
    CPDFFile doc;
    CPDFPage* page = doc.CreatePage("", nullptr); // 3, content 4
    ASSERT_NE(page, nullptr);
    // Numbers follow the order of registration. The page and its content took 3 and 4, so these
    // objects get 5 to 8; a new object in between would shift the later ones and change the golden
    // bytes.
    const CPDFObject* stub = doc.Register(std::make_unique<CPDFPatternStub>());        // 5
    const CPDFObject* uncoloured = doc.Register(std::make_unique<CPDFPatternStub>(2)); // 6
    const CPDFObject* state = doc.Register(std::make_unique<CPDFGraphicState>());      // 7
    auto full = std::make_unique<CPDFGraphicState>(CPDFGraphicState::kEmpty);
    full->LW = 12;
    full->LC = 1;
    full->LJ = 2;
    full->ML = 4;
    // D nests one array in another: the lengths 12 and 6 go into the inner one, then the phase 0
    // follows it, giving [[12 6] 0].
    auto dash = std::make_unique<CPDFArray>(false);
    auto phases = std::make_unique<CPDFArray>(false);
    phases->AppendOwned(CPDFNumber::Integer(12));
    phases->AppendOwned(CPDFNumber::Integer(6));
    dash->AppendOwned(std::move(phases));
    dash->AppendOwned(CPDFNumber::Integer(0));
    full->D = std::move(dash);
    full->RI = "Perceptual";
    full->CA = 0.4;
    full->ca = 0.5;
    full->AIS = false;
    full->BM = std::make_unique<CPDFName>("Multiply");
    full->SMask = std::make_unique<CPDFName>("None");
    const CPDFObject* fullState = doc.Register(std::move(full)); // 8
    page->AddPatternResource("P0", stub);
    page->AddPatternResource("P1", uncoloured);
    page->AddGraphicState("GS1", state);
    page->AddGraphicState("GS2", fullState);
    // GS1 and P0 must match the resource names given above. P1 and GS2 are resources that the
    // content never uses.
    page->AddContent("/GS1 gs /Pattern cs /P0 scn 0 0 10 10 re f");

    ExpectGolden(Write(doc, 8), "graphics.pdf");
}

TEST_F(StufferGraphics, Bodies) {
    const std::string stub = Body(CPDFPatternStub());
    EXPECT_NE(stub.find("/PaintType 1\r\n"), std::string::npos);
    // BT, CR LF and ET make 2 + 2 + 2 = 6 bytes; the line break before endstream is not counted.
    EXPECT_NE(stub.find("/Length 6\r\n"), std::string::npos);
    EXPECT_NE(stub.find("stream\r\nBT\r\nET\r\nendstream"), std::string::npos);
    EXPECT_NE(Body(CPDFPatternStub(2)).find("/PaintType 2\r\n"), std::string::npos);
    // A paint type other than 1 or 2, here 7, falls back to 1.
    EXPECT_NE(Body(CPDFPatternStub(7)).find("/PaintType 1\r\n"), std::string::npos);

    // The default state: valid keys only (UCR must be a function, so it is not written).
    const std::string state = Body(CPDFGraphicState());
    // The trailing space keeps this search from matching /UCR2, which is expected below.
    EXPECT_EQ(state.find("/UCR "), std::string::npos);
    EXPECT_NE(state.find("/UCR2 /Default"), std::string::npos);
    // The search is case-sensitive: this key ends in a small L, unlike RI with a capital i.
    EXPECT_EQ(state.find("/Rl"), std::string::npos);
    // An empty state writes its type only.
    EXPECT_EQ(Body(CPDFGraphicState(CPDFGraphicState::kEmpty)), "<<\r\n/Type /ExtGState\r\n>>\r\n");
}
