#include "stuffer/structure.h"

namespace PDFStuffer {

CPDFCatalog::CPDFCatalog() {
    AddName("Type", "Catalog");
}

void CPDFCatalog::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    CPDFIndirectRef pagesRef(pages);
    WritePair(block, "Pages", &pagesRef);
    if (hasNames && names) {
        CPDFIndirectRef ref(names);
        WritePair(block, "Names", &ref);
    }
    if (hasOutlines && outlines) {
        CPDFIndirectRef ref(outlines);
        WritePair(block, "Outlines", &ref);
    }
    if (pageMode) {
        CPDFName mode(*pageMode);
        WritePair(block, "PageMode", &mode);
    }
    EndDictionary(block);
}

CPDFPages::CPDFPages() {
    AddName("Type", "Pages");
}

void CPDFPages::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    CPDFNumber count;
    count.SetInteger(static_cast<int32_t>(Items().size()));
    WritePair(block, "Count", &count);
    CPDFArray kids;
    for (CPDFObject* kid : Items())
        kids.AppendItem(kid); // registered: written as references
    WritePair(block, "Kids", &kids);
    EndDictionary(block);
}

const char* CPDFInfo::FieldKey(int field) {
    static const char* const kKeys[kFieldCount] = {"Title",        "Author",  "Subject",
                                                   "Keywords",     "Creator", "Producer",
                                                   "CreationDate", "ModDate", "Trapped"};
    return field >= 0 && field < kFieldCount ? kKeys[field] : "";
}

void CPDFInfo::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    for (int field = kTitle; field < kTrapped; ++field) {
        if (!texts[field]) continue;
        CPDFSourceString value(*texts[field]);
        WritePair(block, FieldKey(field), &value); // an empty text leaves the pair out
    }
    if (texts[kTrapped] && !texts[kTrapped]->empty()) {
        CPDFName trapped(*texts[kTrapped]);
        WritePair(block, "Trapped", &trapped);
    }
    EndDictionary(block);
}

} // namespace PDFStuffer
