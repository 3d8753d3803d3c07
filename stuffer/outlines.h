// Outline, destination, action and file-reference objects of the recovered file.
//
// The outline is one CPDFOutLines root and one CPDFOutLine per item; their links (Parent,
// First, Last, Prev, Next) are pointers to registered objects, written as references. A named
// destination is a CPDFDest (<< /D [page view] >>) listed in the destinations name tree. An
// action is a CPDFAction whose entries of its own type are added with the dictionary's AddItem /
// AddReference by the code that builds it; the chain link (Next) and the type (S) are written
// by the action itself. A file reference is a CPDFFileObj dictionary built the same way.
//
// An explicit destination refers to its page through a page slot of the output document
// (CPDFFile::PageSlot), so that a destination may be made before its page is (a link to a later
// page): the page's reference is printed when the destination is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stuffer/pdfobject.h"

namespace PDFStuffer {

// "[" page reference, the view "]", e.g. [12 0 R /XYZ 0 792 0]. The view is written as given
// (names and numbers made by the rebuild). A slot that holds no page when written fails the
// value (CSerializeError), which drops the entry that holds it.
class CPDFExplicitDest : public CPDFObject {
public:
    CPDFExplicitDest(const CPageSlot* pageSlot, std::string view)
        : pageSlot_(pageSlot), view_(std::move(view)) {}
    void GetPDF(CPDFMemBlock& block) const override;
    const std::string& View() const { return view_; }

private:
    const CPageSlot* pageSlot_;
    std::string view_;
};

// The outline root: Type / Outlines, First, Last, Count.
class CPDFOutLines : public CPDFDictionary {
public:
    void GetPDF(CPDFMemBlock& block) const override;

    const CPDFObject* first = nullptr;
    const CPDFObject* last = nullptr;
    int32_t count = 0;
};

// One outline item. Title is a string in source form (literal or hexadecimal), written so that
// it cannot break the syntax around it.
class CPDFOutLine : public CPDFDictionary {
public:
    // Count (when not 0), F, C, Title, Dest, A, First, Last, Prev, Parent, Next.
    void GetPDF(CPDFMemBlock& block) const override;

    const CPDFObject* parent = nullptr; // the parent item, or the outline root
    const CPDFObject* previous = nullptr;
    const CPDFObject* next = nullptr;
    const CPDFObject* first = nullptr;
    const CPDFObject* last = nullptr;
    const CPDFObject* action = nullptr;      // the head of the item's action chain
    std::unique_ptr<CPDFObject> destination; // owned value: a name string or an explicit dest
    int32_t count = 0;
    std::optional<std::string> title;
    std::optional<std::vector<double>> colour; // three components
    std::optional<int32_t> flags;
};

// A named destination, listed in the destinations name tree: the destination array itself
// (not a dictionary with /D, which some readers do not follow from a name tree).
class CPDFDest : public CPDFObject {
public:
    // The destination value (an explicit destination), owned.
    void SetDestination(std::unique_ptr<CPDFObject> destination);
    const CPDFObject* Destination() const { return destination_.get(); }
    // The destination's text; nothing without one.
    void GetPDF(CPDFMemBlock& block) const override;

private:
    std::unique_ptr<CPDFObject> destination_;
};

// An action: Next (when set), the entries added to the dictionary, S / type.
class CPDFAction : public CPDFDictionary {
public:
    void GetPDF(CPDFMemBlock& block) const override;

    std::string type;                 // without its slash
    const CPDFObject* next = nullptr; // the next action of the chain (registered)
};

// A file-reference dictionary (entries added by its maker).
class CPDFFileObj : public CPDFDictionary {
public:
    CPDFFileObj(); // Type / Filespec
};

} // namespace PDFStuffer
