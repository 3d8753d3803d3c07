/*
 * Writes outline items, destinations and actions as PDF text. Links to other objects come out as
 * indirect references, while a destination value is written in place, inside its item or as the
 * body of a named destination. Since a destination can be written before its page exists, the
 * block's write context decides whether that means trying again later or failing.
 */
#include "stuffer/outlines.h"

#include "Common/logger/logger.h"

namespace PDFStuffer {

// The slot is loaded once, so the whole method works with one answer even if another thread sets
// the page meanwhile.
void CPDFExplicitDest::GetPDF(CPDFMemBlock& block) const {
    // A page set after the early write took this object is numbered after it: not ready yet.
    const CPDFObject* page = pageSlot_ ? pageSlot_->load(std::memory_order_acquire) : nullptr;
    CPDFWriteContext* context = block.WriteContext();
    if (page == nullptr && context && context->EarlyWrite()) {
        context->MarkNotReady(); // the page may be made later
        block.AddText("null");
        return;
    }
    // A missing slot and an empty slot both end here outside an early write. The throw comes
    // before the opening bracket, so this method leaves no half-written array in the block.
    if (page == nullptr) {
        LogError("CPDFExplicitDest::GetPDF: the destination's page was not made; the entry is "
                 "left out");
        throw CSerializeError("destination without a page");
    }
    block.AddChar('[');
    CPDFIndirectRef(page).GetPDF(block);
    if (!view_.empty()) {
        block.AddChar(' ');
        block.AddText(view_.c_str());
    }
    block.AddChar(']');
}

void CPDFOutLines::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    CPDFName type("Outlines");
    WritePair(block, "Type", &type);
    // First and Last go out together or not at all; Count is written even when it is 0.
    if (first && last) {
        CPDFIndirectRef firstRef(first);
        WritePair(block, "First", &firstRef);
        CPDFIndirectRef lastRef(last);
        WritePair(block, "Last", &lastRef);
    }
    CPDFNumber total;
    total.SetInteger(count);
    WritePair(block, "Count", &total);
    EndDictionary(block);
}

void CPDFOutLine::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    if (count != 0) {
        CPDFNumber number;
        number.SetInteger(count);
        WritePair(block, "Count", &number);
    }
    // Unlike Count, where 0 means no entry, flags are optional: a set 0 is written as F 0.
    if (flags) {
        CPDFNumber number;
        number.SetInteger(*flags);
        WritePair(block, "F", &number);
    }
    // A colour with any other number of components is skipped without a message, and the rest of
    // the item is still written.
    if (colour && colour->size() == 3) {
        CPDFArray components(false);
        for (double c : *colour) {
            auto number = std::make_unique<CPDFNumber>();
            number->SetReal(c);
            components.AppendOwned(std::move(number));
        }
        WritePair(block, "C", &components);
    }
    // A title is required: an item without one gets an empty title.
    CPDFSourceString text(title ? *title : std::string("()"));
    WritePair(block, "Title", &text);
    if (destination) WritePair(block, "Dest", destination.get());
    if (action) {
        CPDFIndirectRef ref(action);
        WritePair(block, "A", &ref);
    }
    // The table fixes the order of the links. Null ones are skipped, so an only child without
    // children of its own writes just Parent.
    const std::pair<const char*, const CPDFObject*> links[] = {
        {"First", first}, {"Last", last}, {"Prev", previous}, {"Parent", parent}, {"Next", next}};
    for (const auto& link : links) {
        if (!link.second) continue;
        CPDFIndirectRef ref(link.second);
        WritePair(block, link.first, &ref);
    }
    EndDictionary(block);
}

// A null argument is logged and leaves the destination set earlier in place.
void CPDFDest::SetDestination(std::unique_ptr<CPDFObject> destination) {
    if (!destination) {
        LogError("CPDFDest::SetDestination: no destination");
        return;
    }
    destination_ = std::move(destination);
}

void CPDFDest::GetPDF(CPDFMemBlock& block) const {
    if (destination_) WriteValue(block, destination_.get());
}

void CPDFAction::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    // Next goes before the added entries and S after them.
    if (next) {
        CPDFIndirectRef ref(next);
        WritePair(block, "Next", &ref);
    }
    WriteOwnPairs(block);
    CPDFName name(type);
    WritePair(block, "S", &name);
    EndDictionary(block);
}

CPDFFileObj::CPDFFileObj() {
    AddName("Type", "Filespec");
}

} // namespace PDFStuffer
