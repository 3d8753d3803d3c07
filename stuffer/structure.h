// Document structure objects that the output document itself needs: the catalog, the root of
// the page tree and the document information dictionary. Each adds its entries as it is
// written, after the ones it already holds, and is written as an indirect dictionary.
#pragma once

#include <optional>
#include <string>

#include "stuffer/pdfobject.h"

namespace PDFStuffer {

class CPDFCatalog : public CPDFDictionary {
public:
    CPDFCatalog(); // Type / Catalog
    // Pages; Names when has-names and a names dictionary is linked; Outlines likewise; PageMode.
    void GetPDF(CPDFMemBlock& block) const override;

    const CPDFObject* pages = nullptr;
    const CPDFObject* names = nullptr;
    const CPDFObject* outlines = nullptr;
    std::optional<std::string> pageMode; // the name without its slash
    bool hasOutlines = false;
    bool hasNames = false;
};

// The root page node. Its kids are the pages, listed in the item list (not owned).
class CPDFPages : public CPDFDictionary {
public:
    CPDFPages(); // Type / Pages
    // Count / number of kids, Kids / one reference per kid in creation order.
    void GetPDF(CPDFMemBlock& block) const override;
};

// The document information. The first eight texts are values as they stood in the source (a
// literal string with its parentheses or a hexadecimal string); Trapped is the bare name.
class CPDFInfo : public CPDFDictionary {
public:
    enum Field {
        kTitle,
        kAuthor,
        kSubject,
        kKeywords,
        kCreator,
        kProducer,
        kCreationDate,
        kModDate,
        kTrapped,
        kFieldCount
    };
    static const char* FieldKey(int field);
    void GetPDF(CPDFMemBlock& block) const override;

    std::optional<std::string> texts[kFieldCount];
};

} // namespace PDFStuffer
