// Document structure objects: the catalog, the root of the page tree, the pages with their
// content streams and resources, the document information dictionary, the catalog's names
// dictionary and the destinations name tree. Each adds its entries as it is written, after the
// ones it already holds, and is written as an indirect dictionary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

// One page. The page writes the Type, Contents and Resources entries ahead of the pairs added to
// it; the constructor makes the page's content stream, which is compressed with Flate when
// written; the output document registers the content stream right after the page
// (CPDFFile::CreatePage), so its number is the page's plus one. Resource sub-dictionaries (Font,
// XObject, Pattern, ExtGState) are added to the resources the first time their kind is used,
// after ProcSet.
class CPDFPage : public CPDFDictionary {
public:
    CPDFPage();

    // Appends `length` bytes to the content stream; -1 means the text's string length.
    void AddContent(const char* text, int64_t length = -1);
    // Compresses the content stream now (see CPDFStream::Seal): called when the page is
    // complete, so that finished pages hold only their compressed contents.
    bool FinishContent() { return contents_->Seal(); }
    // The Rotate value: an integer multiple of 90 (surrounding blanks dropped), kept modulo 360
    // as 0, 90, 180 or 270; any other text is refused (logged) and the page keeps no rotation.
    void SetRotate(const char* text);
    const std::optional<std::string>& Rotation() const { return rotation_; }

    // Resource entries: name (without its slash) / reference to the registered object. A null
    // object or an empty name adds nothing (logged).
    void AddFontResource(const std::string& name, const CPDFObject* font);
    // A font object is keyed by its resource name (GetName).
    template <class Font, class = decltype(std::declval<Font&>().GetName())>
    void AddFontResource(Font* font) {
        static_assert(std::is_base_of<CPDFObject, Font>::value, "output objects only");
        if (font == nullptr) {
            AddFontResource(std::string(), nullptr);
            return;
        }
        AddFontResource(std::string(font->GetName()), font);
    }
    void AddXObjectResource(const char* name, const CPDFObject* object);
    void AddPatternResource(const char* name, const CPDFObject* object);
    // Logs "AddGraphicState" and adds nothing when the name or the object is missing.
    void AddGraphicState(const char* name, const CPDFObject* object);
    // Thumb / reference, directly in the page dictionary.
    void AddThumb(const CPDFObject* object);
    // Lists an annotation (registered by the output document) in the page's Annots.
    void AddAnnot(const CPDFObject* annot);

    CPDFStream* ContentStream() { return contents_; }
    const CPDFStream* ContentStream() const { return contents_; }
    // The direct resources dictionary (ProcSet first); other converters add their entries
    // (ColorSpace, Shading, Properties) here.
    // A written page has none (CSerializeError).
    CPDFDictionary& Resources();
    const CPDFDictionary& Resources() const;
    // Hands the content stream over for registration; null once taken.
    std::unique_ptr<CPDFStream> TakeContentStream() { return std::move(ownedContents_); }

    // Parent, Rotate, LastModified (the time of writing), MediaBox, Annots.
    void GetPDF(CPDFMemBlock& block) const override;
    // The resources go with the rest: a written page takes no more entries.
    void ReleaseBody() override;

    // The page slot that lists the page (CPDFFile::SetPageSlot): kNoSlot before one does,
    // kManySlots once more than one did.
    static constexpr size_t kNoSlot = SIZE_MAX;
    static constexpr size_t kManySlots = SIZE_MAX - 1;
    size_t slot = kNoSlot;
    // The page's place in the root page node's kids (CPDFFile::CreatePage).
    size_t kid = kNoSlot;

    std::string text;                   // stored by CreatePage, not written
    const CPDFObject* parent = nullptr; // the page-tree node that lists this page
    int32_t mediaBox[4] = {0, 0, 0, 0};
    CPDFFile* document = nullptr;
    std::vector<const CPDFObject*> annotations; // not owned, registered

private:
    // The resource sub-dictionary of one kind, listed in the resources the first time.
    enum SubKind { kFonts, kXObjects, kPatterns, kGraphicStates, kSubKinds };
    CPDFDictionary* SubDictionary(SubKind kind);
    void AddResource(SubKind kind, const char* name, const CPDFObject* object);

    std::optional<std::string> rotation_;
    CPDFStream* contents_ = nullptr;
    std::unique_ptr<CPDFStream> ownedContents_; // until the output document registers it
    // The resources and their sub-dictionaries are held by the page itself (the pairs that list
    // them borrow them); resources_ is null once the page is written.
    CPDFDictionary resourceDictionary_;
    CPDFDictionary subDictionaries_[kSubKinds];
    CPDFDictionary* resources_ = nullptr;
    bool listed_[kSubKinds] = {false, false, false, false};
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

// The catalog's names dictionary: Dests / reference to the destinations name tree. Without a
// destinations object it writes nothing.
class CPDFcatalogNames : public CPDFDictionary {
public:
    void GetPDF(CPDFMemBlock& block) const override;

    const CPDFObject* dests = nullptr;
};

// The destinations name tree, one node holding every name. Keys are string texts as they stood
// in the source (a literal string with its parentheses, or a hexadecimal string); each is
// written so that it cannot break the syntax around it. The names are written in the byte
// order of their string values, which a name tree requires, and Limits then holds the least
// and the greatest key.
class CPDFDests : public CPDFDictionary {
public:
    // The Limits texts, used while the tree holds no names.
    void SetLimits(const char* first, const char* last);
    // Appends a key / reference to the destination (registered). Refused (logged, false) for
    // an empty key or a missing destination.
    bool AddName(const char* name, const CPDFObject* destination);
    size_t NameCount() const { return names_.size(); }
    // Limits, then Names.
    void GetPDF(CPDFMemBlock& block) const override;

private:
    struct CDestinationEntry {
        std::string text;  // as given
        std::string value; // the string's bytes, for ordering
        const CPDFObject* destination;
    };
    std::optional<std::pair<std::string, std::string>> limits_;
    std::vector<CDestinationEntry> names_;
};

// The bytes of a string given in source form: the body of a literal string with its escapes
// resolved, a hexadecimal string's digits as bytes; any other text is read as a literal-string
// body.
std::string DecodeStringText(const std::string& text);

} // namespace PDFStuffer
