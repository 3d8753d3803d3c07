// Pass 3: the catalog and the page tree. Each page leaf becomes a page record with its
// resources, its gathered and checked content, its boxes, rotation, thumbnail and annotations.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <unordered_set>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "reader/outlines.h"
#include "reader/pdffile.h"
#include "reader/values.h"

#include "resources/resdict.h"
#include "syntax/chars.h"
#include "syntax/decodeahead.h"
#include "syntax/filters.h"
#include "syntax/stream.h"

namespace PDFParser {

namespace {

// Deeper page trees are damaged; real ones are a handful of levels deep.
constexpr int kMaxTreeDepth = 256;

// A short excerpt of the value for the log.
std::string Excerpt(const CPDFSyntax& element, Pos value) {
    return WindowText(element, value, value + 40);
}

Pos SkipWhiteTo(const CPDFSyntax& element, Pos p, Pos end) {
    while (p < end && IsWhite(element.At(p)))
        ++p;
    return p;
}

// The reference ("12 0 R") at p in the element, before `end`: its numbers, and in *after the
// place after it; false when there is none.
bool ReferenceAt(const CPDFSyntax& element, Pos p, Pos end, int* number, int* generation,
                 Pos* after) {
    long long values[2] = {0, 0};
    for (long long& value : values) {
        const Pos first = p;
        while (p < end && IsDigit(element.At(p))) {
            if (value < 100000000) value = value * 10 + (element.At(p) - '0');
            ++p;
        }
        if (p == first) return false;
        p = SkipWhiteTo(element, p, end);
    }
    if (p >= end || element.At(p) != 'R') return false;
    *number = static_cast<int>(values[0]);
    *generation = static_cast<int>(values[1]);
    *after = p + 1;
    return true;
}

// Tells the workers decoding ahead about the content streams of the pages among the kids, in
// the order the walk reads them: those of up to `count` kids from the place `from` on. Returns
// the place after the last kid told about. Only looks: nothing is logged, a kid that does not
// read as a page with referenced contents is passed over (the walk itself meets whatever is
// wrong).
Pos HintPageContents(CPDFDocument& source, CDecodeAhead& ahead, const CPDFSyntax& kids, Pos from,
                     unsigned count) {
    std::vector<uint64_t> offsets;
    const auto hintObject = [&](int number, int generation) {
        const CPDFSyntax* content = source.Objects().Find(number, generation);
        uint64_t offset = 0;
        if (content && CStream::ImageOffset(&source, content->Text(), &offset))
            offsets.push_back(offset);
    };
    const auto hintPage = [&](int number, int generation) {
        const CPDFSyntax* kid = source.Objects().Find(number, generation);
        if (!kid || kid->Type() != kElementDictionary || OwnValuePos(*kid, "Kids") >= 0) return;
        const Pos value = OwnValuePos(*kid, "Contents");
        if (value < 0) return;
        const Pos end = static_cast<Pos>(kid->GetLength());
        int n = 0;
        int g = 0;
        Pos after = 0;
        if (kid->At(value) != '[') {
            if (ReferenceAt(*kid, value, end, &n, &g, &after)) hintObject(n, g);
            return;
        }
        for (Pos p = SkipWhiteTo(*kid, value + 1, end); p < end && kid->At(p) != ']';
             p = SkipWhiteTo(*kid, p, end)) {
            if (!ReferenceAt(*kid, p, end, &n, &g, &after)) return;
            hintObject(n, g);
            p = after;
        }
    };
    const Pos end = static_cast<Pos>(kids.GetLength());
    Pos p = std::max<Pos>(from, 1);
    for (unsigned told = 0; p < end && told < count;) {
        if (!IsDigit(kids.At(p))) {
            ++p;
            continue;
        }
        int number = 0;
        int generation = 0;
        Pos after = 0;
        if (!ReferenceAt(kids, p, end, &number, &generation, &after)) {
            while (p < end && IsDigit(kids.At(p)))
                ++p;
            continue;
        }
        ContainFaultQuietly([&] { hintPage(number, generation); });
        p = after;
        ++told;
    }
    ahead.Hint(offsets);
    return p;
}

// The kids whose page contents are told to the workers ahead of the walk: a node's first ones
// at once, then more as the walk reads them, so that the hints kept stay few however many kids
// a node has.
constexpr unsigned kHintedKids = 256;

} // namespace

CPageRecord::CPageRecord() = default;
CPageRecord::~CPageRecord() = default;

CPageResources::CPageResources() = default;
CPageResources::~CPageResources() = default;

void CPageResources::Keep(std::unique_ptr<CResourceDictionary> parsed, bool view,
                          const char* fontCopiedFrom, const char* colorSpaceCopiedFrom) {
    reset();
    parsed_ = std::move(parsed);
    const CResourceDictionary* r = parsed_.get();
    if (!r || !view || r->GetLength() > 0x7fffffffu) return;
    int number = 0;
    int generation = 0;
    // What a dictionary made again the same way would give back as it is.
    const auto plain = [&](const CDictionary& d) {
        return d.Text() != nullptr && d.Extent() == d.GetLength() && d.NestedCount() &&
               !d.SelfId(&number, &generation) && d.Document() == r->Document();
    };
    if (r->OwnsText() || !plain(*r)) return;
    const std::less<const char*> before;
    const auto part = [&](const CDictionary* d, Pos position, const char* copiedFrom, CPart* out) {
        if (position < -1 || position > static_cast<Pos>(r->GetLength())) return false;
        out->position = static_cast<int32_t>(position);
        if (!d) return true;
        if (!plain(*d) || d->Offset() != r->Offset() + position) return false;
        if (!d->OwnsText()) {
            // A view within the resources' text.
            if (before(d->Text(), r->Text()) ||
                d->GetLength() > static_cast<size_t>(r->Text() + r->GetLength() - d->Text()))
                return false;
            out->kind = CPart::kView;
        } else {
            if (!copiedFrom) return false;
            out->kind = CPart::kCopy;
        }
        out->text = out->kind == CPart::kView ? d->Text() : copiedFrom;
        out->length = static_cast<uint32_t>(d->GetLength());
        return true;
    };
    CBrief brief;
    if (!part(r->FontDictionary(), r->FontPosition(), fontCopiedFrom, &brief.font) ||
        !part(r->ColorSpaceDictionary(), r->ColorSpacePosition(), colorSpaceCopiedFrom,
              &brief.colorSpace))
        return;
    brief.text = r->Text();
    brief.document = r->Document();
    brief.offset = r->Offset();
    brief.length = static_cast<uint32_t>(r->GetLength());
    brief_ = brief;
    parsed_.reset();
}

void CPageResources::reset() {
    parsed_.reset();
    brief_ = CBrief();
}

std::unique_ptr<CDictionary> CPageResources::MakePart(const CPart& part,
                                                      const CResourceDictionary& in) {
    if (part.kind == CPart::kNone) return nullptr;
    // The window that reading it found, over the same bytes (nothing is read again): a view,
    // or a copy of them.
    const CDictionary::CKnownLength known;
    std::unique_ptr<CDictionary> dictionary;
    if (part.kind == CPart::kView) {
        dictionary = std::make_unique<CDictionary>(part.text, part.length, known);
    } else {
        dictionary = std::make_unique<CDictionary>();
        dictionary->Append(CDictionary(part.text, part.length, known));
    }
    dictionary->SetOffset(in.Offset() + part.position);
    dictionary->SetDocument(in.Document());
    return dictionary;
}

CResourceDictionary* CPageResources::get() const {
    if (parsed_ || !brief_.text) return parsed_.get();
    auto made = std::make_unique<CResourceDictionary>(brief_.text, brief_.length,
                                                      CDictionary::CKnownLength());
    made->SetOffset(brief_.offset);
    made->SetDocument(brief_.document);
    std::unique_ptr<CDictionary> font = MakePart(brief_.font, *made);
    std::unique_ptr<CDictionary> colorSpace = MakePart(brief_.colorSpace, *made);
    made->SetParsed(brief_.font.position, std::move(font), brief_.colorSpace.position,
                    std::move(colorSpace));
    parsed_ = std::move(made);
    return parsed_.get();
}

void CPDFFile::ReleasePage(size_t index) {
    if (index < pages_.size()) pages_[index].reset();
    PageDone();
}

// The inheritable page attributes in force at a node of the page tree.
struct CPDFFile::CInherited {
    const CDictionary* resources = nullptr; // the node whose /Resources applies
    Pos resourcesValue = -1;
    bool hasMediaBox = false;
    int mediaBox[4] = {0, 0, 0, 0};
    bool hasCropBox = false;
    int cropBox[4] = {0, 0, 0, 0};
    std::optional<std::string> rotation;
};

// A page met by a walk that gathers pages instead of reading them at once.
struct CPDFFile::CPendingPage {
    CDictionary* page = nullptr;
    int number = -1;
    int generation = 0;
    CInherited inherited;
};

struct CPDFFile::CWalk {
    std::unordered_set<const CPDFSyntax*> visited;
    // When set, the leaves are gathered here in tree order and read later.
    std::vector<CPendingPage>* gathered = nullptr;
};

CDictionary* CPDFFile::ResolveDictionary(const CPDFSyntax& holder, Pos valuePosition) {
    if (valuePosition < 0) return nullptr;
    CPDFSyntax* object = nullptr;
    if (!ContainFaultQuietly([&] { object = holder.ResolveReference(valuePosition, this); }))
        return nullptr;
    if (!object || object->Type() != kElementDictionary) return nullptr;
    return static_cast<CDictionary*>(object);
}

void CPDFFile::SortLatestHeaders() {
    if (!latestHeaders_.empty() || headers_.empty()) return;
    auto keyOf = [this](uint32_t index) {
        const CHeader& h = headers_[index];
        return ObjectIdKey(h.number, h.generation);
    };
    latestHeaders_.resize(headers_.size());
    for (size_t i = 0; i < headers_.size(); ++i)
        latestHeaders_[i] = static_cast<uint32_t>(i);
    // A stable sort keeps the file order within a key: the last of each run is the latest.
    std::stable_sort(latestHeaders_.begin(), latestHeaders_.end(),
                     [&](uint32_t a, uint32_t b) { return keyOf(a) < keyOf(b); });
    size_t kept = 0;
    for (size_t i = 0; i < latestHeaders_.size(); ++i) {
        if (i + 1 < latestHeaders_.size() &&
            keyOf(latestHeaders_[i + 1]) == keyOf(latestHeaders_[i]))
            continue;
        latestHeaders_[kept++] = latestHeaders_[i];
    }
    latestHeaders_.resize(kept);
    latestHeaders_.shrink_to_fit();
}

Pos CPDFFile::DirectValue(int number, int generation) const {
    const CPDFSyntax* object = Objects().Find(number, generation);
    if (!object) return -1;
    const Pos offset = object->Offset();
    // A member's text lies in its stream's decoded data, a rebuilt dictionary's in its own.
    if (offset < 0 || static_cast<uint64_t>(offset) >= size_ || object->Text() != Image() + offset)
        return -1;
    return offset;
}

void CPDFFile::SettleHeaders() {
    if (headersSettled_) return;
    SortLatestHeaders();
    size_t count = 0;
    for (uint32_t index : latestHeaders_) {
        const CHeader& h = headers_[index];
        if (DirectValue(h.number, h.generation) != static_cast<Pos>(h.value)) ++count;
    }
    std::vector<CLatestValue> values;
    values.reserve(count);
    for (uint32_t index : latestHeaders_) {
        const CHeader& h = headers_[index];
        if (DirectValue(h.number, h.generation) != static_cast<Pos>(h.value))
            values.push_back(CLatestValue{h.number, h.generation, h.value});
    }
    latestValues_ = std::move(values);
    std::vector<CHeader>().swap(headers_);
    std::vector<uint32_t>().swap(latestHeaders_);
    headersSettled_ = true;
}

Pos CPDFFile::HeaderValue(int number, int generation) {
    const uint64_t key = ObjectIdKey(number, generation);
    if (headersSettled_) {
        auto it = std::lower_bound(latestValues_.begin(), latestValues_.end(), key,
                                   [](const CLatestValue& v, uint64_t k) {
                                       return ObjectIdKey(v.number, v.generation) < k;
                                   });
        if (it != latestValues_.end() && ObjectIdKey(it->number, it->generation) == key)
            return static_cast<Pos>(it->value);
        return DirectValue(number, generation);
    }
    SortLatestHeaders();
    auto keyOf = [this](uint32_t index) {
        const CHeader& h = headers_[index];
        return ObjectIdKey(h.number, h.generation);
    };
    auto it = std::lower_bound(latestHeaders_.begin(), latestHeaders_.end(), key,
                               [&](uint32_t index, uint64_t k) { return keyOf(index) < k; });
    if (it == latestHeaders_.end() || keyOf(*it) != key) return -1;
    return static_cast<Pos>(headers_[*it].value);
}

// The catalog. With one catalog in the file the scan's is used, else /Root of the
// cross-reference stream, else /Root of the trailer. With several, the one that the latest
// trailer (or cross-reference stream) names wins, else the latest in the file.
void CPDFFile::SettleCatalog() {
    auto rootFromTrailer = [this](bool logFallback) -> CDictionary* {
        long at = trailerPosition_;
        if (xrefStream_) {
            CDictionary* root = ResolveDictionary(*xrefStream_, OwnValuePos(*xrefStream_, "Root"));
            if (root) return root;
            // A hybrid file names its catalog in the trailer beside the cross-reference stream.
            if (at == static_cast<long>(xrefStream_->Offset())) at = FindLastTrailer();
        }
        if (logFallback)
            LogInfo("CPDFFile::Parse(): catalog dictionary was not founded. Try to use trailer");
        if (at <= 0) return nullptr;
        Pos p = SkipWhite(static_cast<Pos>(at) + 7, static_cast<Pos>(size_), +1);
        LogInfoF("Trailer dict pos is %d", static_cast<int>(p));
        if (p < 0) return nullptr;
        CDictionary trailer(Image() + p, static_cast<size_t>(size_ - static_cast<uint64_t>(p)));
        trailer.SetOffset(p);
        return ResolveDictionary(trailer, OwnValuePos(trailer, "Root"));
    };
    if (catalogCount_ > 1) {
        CDictionary* named = nullptr;
        if (!ContainFaultQuietly([&] { named = rootFromTrailer(false); })) named = nullptr;
        // A catalog defined after the trailer that names another one is the later edit.
        bool trailerIsLater = catalog_ && catalog_->Offset() < static_cast<Pos>(trailerPosition_);
        if (named && trailerIsLater &&
            ValueIsName(*named, OwnValuePos(*named, "Type"), "/Catalog")) {
            LogInfoF("The catalog at offset %lld, named by the trailer, is used",
                     static_cast<long long>(named->Offset()));
            catalog_ = named;
        }
    }
    if (!catalog_) catalog_ = rootFromTrailer(true);
}

int CPDFFile::Parse() {
    LogInfoF("Trailer pos is %d", static_cast<int>(trailerPosition_));
    LogInfoF("Xref pos is %d", static_cast<int>(xrefPosition_));
    ReadObjectStreams();
    SettleCatalog();
    if (!catalog_) {
        LogError("Catalog not found");
        LogInfo("The catalog is rebuilt: the pages are the page objects of the file");
        return SalvagePages(nullptr);
    }
    LogInfoF("Root obj pos is %d", static_cast<int>(catalog_->Offset()));
    const CDictionary& catalog = *catalog_;
    Pos type = OwnValuePos(catalog, "Type");
    // A catalog whose /Type is lost or misspelt is still known by its /Pages.
    if (type < 0 || !ValueIsName(catalog, type, "/Catalog")) {
        if (OwnValuePos(catalog, "Pages") < 0) {
            LogError("Incorrect type of catalog obj");
            LogInfo("The catalog is rebuilt: the pages are the page objects of the file");
            catalog_ = nullptr;
            return SalvagePages(nullptr);
        }
        LogInfoF("Catalog with /Type %s; read by its /Pages", Excerpt(catalog, type).c_str());
    }

    Pos names = OwnValuePos(catalog, "Names");
    Pos dests = OwnValuePos(catalog, "Dests");
    hasNames_ = names >= 0 || dests >= 0;
    if (hasNames_) ParseNamesHook(names, dests);
    Pos outlines = OwnValuePos(catalog, "Outlines");
    hasOutlines_ = outlines >= 0;
    if (hasOutlines_) ParseOutlinesHook(outlines);

    pageMode_.reset();
    Pos mode = OwnValuePos(catalog, "PageMode");
    if (mode >= 0 && catalog.At(mode) == '/') {
        std::string letters;
        for (Pos p = mode + 1; p < static_cast<Pos>(catalog.GetLength()); ++p) {
            unsigned char c = catalog.At(p);
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ',')) break;
            letters.push_back(static_cast<char>(c));
        }
        pageMode_ = letters;
    }

    Pos pages = OwnValuePos(catalog, "Pages");
    LogInfoF("ref2 -> %s", Excerpt(catalog, pages).c_str());
    LogInfoF("%s <- end ref2", Excerpt(catalog, pages).c_str());
    CDictionary* root = ResolveDictionary(catalog, pages);
    if (!root) {
        LogError("Pages object not found");
        LogInfo("The page tree is lost: the pages are the page objects of the file");
        return SalvagePages(nullptr);
    }
    Pos rootType = OwnValuePos(*root, "Type");
    if (rootType >= 0 && ValueIsName(*root, rootType, "/Page") &&
        !ValueIsName(*root, rootType, "/Pages")) {
        // /Pages names a page instead of a tree: that page is the document.
        LogInfo("The catalog's /Pages is a page; it is the only page");
        int number = -1;
        int generation = 0;
        if (root->SelfId(&number, &generation)) {
        }
        if (control::CancelRequested()) return status::kCancelled;
        descriptors_.push_back(CPageDescriptor{number, generation, 0, 0, -1});
        ParsePageObj(std::make_unique<CPageRecord>(), *root, CInherited());
        ++pageCounter_;
        return FinishPages();
    }
    if (rootType >= 0 ? !ValueIsName(*root, rootType, "/Pages") : OwnValuePos(*root, "Kids") < 0) {
        LogError("Incorrect type of pages obj");
        LogInfo("The page tree is lost: the pages are the page objects of the file");
        return SalvagePages(nullptr);
    }

    CInherited inherited;
    CWalk walk;
    walk.visited.insert(root);
    Derive(*root, CInherited(), &inherited);
    if (control::CancelRequested()) return status::kCancelled;
    WalkKids(*root, inherited, walk, 0);
    if (control::CancelRequested()) return status::kCancelled;
    if (missingKids_ > 0)
        LogErrorF("%u kids of the page tree were not found", static_cast<unsigned>(missingKids_));
    if (pages_.empty()) {
        LogInfo("The page tree leads to no page; the page objects of the file are taken");
        descriptors_.clear();
        return SalvagePages(&inherited);
    }
    return FinishPages();
}

// The attributes in force below the node: the parent's, overridden by the node's own.
void CPDFFile::Derive(const CDictionary& node, const CInherited& parent, CInherited* out) {
    *out = parent;
    Pos resources = OwnValuePos(node, "Resources");
    if (resources >= 0) {
        out->resources = &node;
        out->resourcesValue = resources;
    }
    ReadMediaBox(node, "MediaBox", out->mediaBox, &out->hasMediaBox);
    ReadMediaBox(node, "CropBox", out->cropBox, &out->hasCropBox);
    ReadRotate(node, &out->rotation);
}

void CPDFFile::WalkKids(CDictionary& node, const CInherited& inherited, CWalk& walk, int depth) {
    Pos kidsValue = OwnValuePos(node, "Kids");
    if (kidsValue < 0) {
        LogInfoF("Pages object at offset %lld has no /Kids", static_cast<long long>(node.Offset()));
        return;
    }
    std::unique_ptr<CArray> direct;
    const CPDFSyntax* kids = nullptr;
    const bool read = ContainFaultQuietly([&] {
        if (node.At(kidsValue) == '[') {
            direct = std::make_unique<CArray>(node.Text() + kidsValue,
                                              node.GetLength() - static_cast<size_t>(kidsValue));
            direct->SetOffset(node.Offset() + kidsValue);
            kids = direct.get();
        } else {
            const CPDFSyntax* object = node.ResolveReference(kidsValue, this);
            if (object && object->Type() == kElementArray) kids = object;
        }
    });
    if (!read) kids = nullptr;
    if (!kids) {
        LogErrorF("The /Kids of the pages object at offset %lld cannot be read",
                  static_cast<long long>(node.Offset()));
        return;
    }
    ParsePagesObj(node, *kids, inherited, walk, depth);
}

void CPDFFile::ParsePagesObj(CDictionary& node, const CPDFSyntax& kids, const CInherited& inherited,
                             CWalk& walk, int depth) {
    (void)node;
    const Pos end = static_cast<Pos>(kids.GetLength());
    CDecodeAhead* ahead = DecodedStreams().Ahead();
    Pos hinted = 1;           // the kids before this place were told about
    unsigned hintedAhead = 0; // kids told about and not yet read
    Pos p = 1;
    while (p < end) {
        if (control::CancelRequested()) return;
        if (ahead && hintedAhead <= kHintedKids && hinted < end) {
            hinted = HintPageContents(*this, *ahead, kids, std::max(hinted, p), kHintedKids);
            hintedAhead += kHintedKids;
        }
        if (hintedAhead > 0) --hintedAhead;
        p = kids.SkipWhite(p, end, +1);
        if (p < 0 || kids.At(p) == ']') return;
        CPDFSyntax* object = nullptr;
        int number = -1; // a direct kid has no object number
        int generation = 0;
        if (kids.At(p) == '<' && kids.At(p + 1) == '<') {
            // A page written directly into /Kids: read in place, kept with the document.
            Pos next = SkipToken(kids, p);
            ContainFault("CPDFFile::ParsePagesObj: a direct kid cannot be read", [&] {
                auto direct =
                    std::make_unique<CDictionary>(kids.Text() + p, static_cast<size_t>(end - p));
                direct->SetOffset(kids.Offset() + p);
                direct->SetDocument(this);
                object = direct.get();
                directKids_.push_back(std::move(direct));
                LogInfo("CPDFFile::ParsePagesObj: a kid is a direct dictionary");
            });
            p = next;
            if (object)
                VisitKid(static_cast<CDictionary&>(*object), number, generation, inherited, walk,
                         depth);
            continue;
        }
        if (kids.GetElementType(p) != kElementReference) {
            LogErrorF("CPDFFile::ParsePagesObj: a kid is not a reference: %s",
                      Excerpt(kids, p).c_str());
            p = SkipToken(kids, p);
            continue;
        }
        Pos next = p + 1;
        bool hasNumbers = false;
        const bool read = ContainFaultQuietly([&] {
            CReference reference(kids.Text() + p, static_cast<size_t>(end - p));
            next = p + std::max<Pos>(static_cast<Pos>(reference.GetLength()), 1);
            hasNumbers = reference.HasNumbers();
            number = reference.Number();
            generation = reference.Generation();
        });
        if (!read) hasNumbers = false;
        p = next;
        object = hasNumbers ? GetObjectById(number, generation) : nullptr;
        if (!object) {
            LogError("CPDFFile::ParsePagesObj: GetIndirectObject fails");
            ++missingKids_;
            continue;
        }
        LogInfoF("Next page[s] obj offset %d, ID %u, Gen %u", static_cast<int>(object->Offset()),
                 static_cast<unsigned>(number), static_cast<unsigned>(generation));
        if (object->Type() != kElementDictionary) {
            LogErrorF("Kid ID %u Gen %u is not a dictionary", static_cast<unsigned>(number),
                      static_cast<unsigned>(generation));
            continue;
        }
        VisitKid(static_cast<CDictionary&>(*object), number, generation, inherited, walk, depth);
    }
}

void CPDFFile::VisitKid(CDictionary& kid, int number, int generation, const CInherited& inherited,
                        CWalk& walk, int depth) {
    Pos type = OwnValuePos(kid, "Type");
    bool isNode = type >= 0 ? ValueIsName(kid, type, "/Pages") : OwnValuePos(kid, "Kids") >= 0;
    if (isNode) {
        LogDebug("It is a pages object");
        // A node met again is a loop in the tree. (A page listed twice is shown twice.)
        if (!walk.visited.insert(&kid).second) {
            LogErrorF("Pages object ID %u Gen %u was met before in the page tree; skipped",
                      static_cast<unsigned>(number), static_cast<unsigned>(generation));
            return;
        }
        if (depth + 1 >= kMaxTreeDepth) {
            LogErrorF("Page tree deeper than %d levels; the node is skipped", kMaxTreeDepth);
            return;
        }
        CInherited below;
        Derive(kid, inherited, &below);
        WalkKids(kid, below, walk, depth + 1);
        return;
    }
    if (walk.gathered) {
        walk.gathered->push_back(CPendingPage{&kid, number, generation, inherited});
        return;
    }
    descriptors_.push_back(CPageDescriptor{number, generation, 0, 0, -1});
    LogDebug("It is a page object");
    ParsePageObj(std::make_unique<CPageRecord>(), kid, inherited);
    ++pageCounter_;
}

void CPDFFile::ParsePageObj(std::unique_ptr<CPageRecord> record, CDictionary& page,
                            const CInherited& inherited) {
    if (control::CancelRequested()) return;
    PageDone();
    LogInfo("S: PDFParser::CPDFFile::ParsePageObj()");
    ContainFault("T: exception in PDFParser::CPDFFile::ParsePageObj()", [&] {
        Pos type = OwnValuePos(page, "Type");
        // A leaf without /Type is taken as a page when it has a page's entries.
        bool pageLike = OwnValuePos(page, "Contents") >= 0 || OwnValuePos(page, "Parent") >= 0 ||
                        OwnValuePos(page, "MediaBox") >= 0 || OwnValuePos(page, "Resources") >= 0;
        if (type >= 0 ? !ValueIsName(page, type, "/Page") : !pageLike)
            RaiseStatus("Incorrect type of the page obj", status::kFormat);
        if (type < 0) LogInfo("Page object without /Type; read as a page");

        CInherited own;
        Derive(page, inherited, &own);
        record->rotation = own.rotation;
        std::copy(own.mediaBox, own.mediaBox + 4, record->mediaBox);
        record->hasCropBox = own.hasCropBox;
        std::copy(own.cropBox, own.cropBox + 4, record->cropBox);
        SetAnnotsReference(*record, page);
        ReadResources(*record, page, own);
        ReadContents(*record, page);
        Pos thumb = OwnValuePos(page, "Thumb");
        if (thumb >= 0) record->thumbnail = ResolveDictionary(page, thumb);

        LogDebug("All OK, adding to Pages collection");
        pages_.push_back(std::move(record));
        if (!descriptors_.empty())
            descriptors_.back().pageIndex = static_cast<int>(pages_.size()) - 1;
    });
    LogInfo("F: PDFParser::CPDFFile::ParsePageObj()");
}

namespace {

// A node of the page tree: /Type /Pages, or no /Type with both /Kids and /Count (a form
// field's /Kids has no /Count).
bool IsPagesNode(const CPDFSyntax& dictionary) {
    const Pos type = OwnValuePos(dictionary, "Type");
    if (type >= 0) return ValueIsName(dictionary, type, "/Pages");
    return OwnValuePos(dictionary, "Kids") >= 0 && OwnValuePos(dictionary, "Count") >= 0;
}

// A page leaf: /Type /Page, or no /Type and a page's own entries (annotations, form fields and
// XObjects are told apart by their /Subtype, /FT or /Kids).
bool IsPageLeaf(const CPDFSyntax& dictionary) {
    const Pos type = OwnValuePos(dictionary, "Type");
    if (type >= 0) return ValueIsName(dictionary, type, "/Page");
    if (OwnValuePos(dictionary, "Kids") >= 0 || OwnValuePos(dictionary, "Subtype") >= 0 ||
        OwnValuePos(dictionary, "FT") >= 0)
        return false;
    const bool contents = OwnValuePos(dictionary, "Contents") >= 0;
    const bool box = OwnValuePos(dictionary, "MediaBox") >= 0;
    const bool parent = OwnValuePos(dictionary, "Parent") >= 0;
    return (contents && box) ||
           (parent && (contents || box || OwnValuePos(dictionary, "Resources") >= 0));
}

} // namespace

// The surviving ancestors of a node or page through /Parent, the nearest first: each one a
// pages node met once, at most kMaxTreeDepth of them.
void CPDFFile::SurvivingAncestors(const CDictionary& item, std::vector<CDictionary*>* chain) {
    std::unordered_set<const CPDFSyntax*> seen{&item};
    const CDictionary* at = &item;
    while (chain->size() < static_cast<size_t>(kMaxTreeDepth)) {
        CDictionary* parent = ResolveDictionary(*at, OwnValuePos(*at, "Parent"));
        if (!parent || !IsPagesNode(*parent) || !seen.insert(parent).second) break;
        chain->push_back(parent);
        at = parent;
    }
}

// The pages when the page tree cannot be walked from the catalog (lost catalog, lost or
// unreadable /Pages, a tree that leads to no page): the page objects of the scan. The parts of
// the tree that survive give their order: each surviving top node (a pages node without a
// pages node above it) is walked, and its pages keep their /Kids order with the attributes
// inherited inside it. The pages no surviving node leads to follow in file order, with the
// attributes of their surviving ancestors, else with `rootAttributes` (the catalog's tree
// root, when it was read), else the defaults. Each group is placed where its first page lies
// in the file.
int CPDFFile::SalvagePages(const CInherited* rootAttributes) {
    salvage_.pagesFromObjects = true;
    std::vector<CDictionary*> nodes;
    std::vector<size_t> leaves;
    std::unordered_map<const CPDFSyntax*, size_t> order;
    for (size_t i = 0; i < Objects().Size(); ++i) {
        CPDFSyntax* object = Objects().At(i).object.get();
        if (!object || object->Type() != kElementDictionary) continue;
        order[object] = i;
        bool node = false;
        bool leaf = false;
        ContainFaultQuietly([&] {
            node = IsPagesNode(*object);
            leaf = !node && IsPageLeaf(*object);
        });
        if (node) nodes.push_back(static_cast<CDictionary*>(object));
        if (leaf) leaves.push_back(i);
    }

    struct CGroup {
        size_t first = 0; // the object table index of its first page
        std::vector<CPendingPage> pages;
    };
    std::vector<CGroup> groups;
    std::unordered_set<const CPDFSyntax*> reached;
    auto place = [&](const CPDFSyntax* page) {
        auto it = order.find(page);
        return it == order.end() ? Objects().Size() : it->second;
    };

    std::vector<CDictionary*> tops;
    std::unordered_set<const CDictionary*> topSet;
    for (CDictionary* node : nodes) {
        std::vector<CDictionary*> chain;
        SurvivingAncestors(*node, &chain);
        CDictionary* top = chain.empty() ? node : chain.back();
        if (topSet.insert(top).second) tops.push_back(top);
    }
    CWalk walk;
    for (CDictionary* top : tops) {
        if (control::CancelRequested()) return status::kCancelled;
        if (!walk.visited.insert(top).second) continue;
        CGroup group;
        walk.gathered = &group.pages;
        CInherited attributes;
        Derive(*top, CInherited(), &attributes);
        WalkKids(*top, attributes, walk, 0);
        walk.gathered = nullptr;
        if (group.pages.empty()) continue;
        for (const CPendingPage& page : group.pages)
            reached.insert(page.page);
        group.first = place(group.pages.front().page);
        groups.push_back(std::move(group));
    }
    size_t loose = 0;
    for (size_t i : leaves) {
        const CObjectRecord& record = Objects().At(i);
        if (reached.count(record.object.get())) continue;
        CDictionary& page = static_cast<CDictionary&>(*record.object);
        std::vector<CDictionary*> chain;
        SurvivingAncestors(page, &chain);
        CGroup group;
        group.first = i;
        CPendingPage pending{&page, record.number, record.generation, CInherited()};
        if (chain.empty() && rootAttributes) pending.inherited = *rootAttributes;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            CInherited below;
            Derive(**it, pending.inherited, &below);
            pending.inherited = below;
        }
        group.pages.push_back(std::move(pending));
        groups.push_back(std::move(group));
        ++loose;
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const CGroup& a, const CGroup& b) { return a.first < b.first; });

    size_t taken = 0;
    for (CGroup& group : groups) {
        for (CPendingPage& pending : group.pages) {
            if (control::CancelRequested()) return status::kCancelled;
            descriptors_.push_back(CPageDescriptor{pending.number, pending.generation, 0, 0, -1});
            ParsePageObj(std::make_unique<CPageRecord>(), *pending.page, pending.inherited);
            ++pageCounter_;
            ++taken;
        }
    }
    LogInfoF("%u page objects of the file are taken as the pages (%u in surviving parts of the "
             "page tree, %u on their own in file order)",
             static_cast<unsigned>(taken), static_cast<unsigned>(taken - loose),
             static_cast<unsigned>(loose));
    return FinishPages();
}

// The end of the page reading: what was saved of the pages.
int CPDFFile::FinishPages() {
    if (control::CancelRequested()) return status::kCancelled;
    // Every page is read: the vectors drop the room that growing left.
    pages_.shrink_to_fit();
    descriptors_.shrink_to_fit();
    salvage_.pages = static_cast<unsigned>(pages_.size());
    salvage_.pagesWithoutContent = 0;
    unsigned withContent = 0;
    unsigned ciphered = 0;
    for (const auto& page : pages_) {
        if (page->contentLost) {
            ++salvage_.pagesWithoutContent;
            if (page->contentCiphered) ++ciphered;
        } else if (page->storedContent || (page->content && page->content->DecodedLength() > 0)) {
            ++withContent;
        }
    }
    salvage_.pagesWithContent = withContent;
    // Every page's data is there and looks like ciphertext, and no encryption dictionary
    // says how to decrypt it.
    salvage_.looksEncrypted = withContent == 0 && salvage_.pagesWithoutContent > 0 &&
                              ciphered == salvage_.pagesWithoutContent && !Encrypted();
    if (salvage_.pagesWithoutContent > 0)
        LogErrorF("%u of %u pages lost their content", salvage_.pagesWithoutContent,
                  salvage_.pages);
    return status::kOk;
}

int CPDFFile::RecoverableStatus() const {
    if (pages_.empty()) {
        LogErrorF("No page was found in the file. Exiting with rc = %d", status::kFormat);
        return status::kFormat;
    }
    if (salvage_.pagesWithContent > 0 || salvage_.pagesWithoutContent == 0) return status::kOk;
    if (salvage_.looksEncrypted) {
        LogErrorF("%s. Exiting with rc = %d", status::kEncryptionLostText, status::kEncryptionLost);
        return status::kEncryptionLost;
    }
    LogErrorF("No page kept readable content. Exiting with rc = %d", status::kNoContent);
    return status::kNoContent;
}

// A /MediaBox or /CropBox: a direct array or a reference to an array object.
void CPDFFile::ReadMediaBox(const CDictionary& dictionary, const char* key, int box[4],
                            bool* found) {
    Pos value = OwnValuePos(dictionary, key);
    if (value < 0) return;
    bool ok = false;
    const bool read = ContainFaultQuietly([&] {
        if (dictionary.At(value) == '[') {
            ok = ParseRectText(dictionary.Text() + value,
                               dictionary.GetLength() - static_cast<size_t>(value), box);
        } else if (dictionary.GetElementType(value) == kElementReference) {
            const CPDFSyntax* object = dictionary.ResolveReference(value, this);
            if (object && object->Type() == kElementArray)
                ok = ParseRectText(object->Text(), object->GetLength(), box);
        }
    });
    if (!read) ok = false;
    if (ok)
        *found = true;
    else
        LogErrorF("Problem with parse of %s", key);
}

// /Rotate: the leading digits, commas and minus signs of its value; an indirect value is read
// from its object.
void CPDFFile::ReadRotate(const CDictionary& dictionary, std::optional<std::string>* rotation) {
    Pos value = OwnValuePos(dictionary, "Rotate");
    if (value < 0) return;
    const char* text = dictionary.Text() + value;
    size_t limit = dictionary.GetLength() - static_cast<size_t>(value);
    bool found = true;
    const bool read = ContainFault("Problem with parse of Rotate", [&] {
        if (dictionary.GetElementType(value) == kElementReference) {
            CReference reference(text, limit);
            found = LatestValueText(reference.Number(), reference.Generation(), &text, &limit);
        }
    });
    if (!read) return;
    if (!found) {
        LogError("Problem with parse of Rotate");
        return;
    }
    std::string digits;
    for (size_t i = 0; i < limit && i < 16; ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || c == ',' || c == '-')) break;
        digits.push_back(c);
    }
    *rotation = digits;
}

void CPDFFile::SetAnnotsReference(CPageRecord& record, const CDictionary& dictionary) {
    record.annotations.reset();
    Pos value = OwnValuePos(dictionary, "Annots");
    if (value < 0) return;
    const Pos end = static_cast<Pos>(dictionary.GetLength());
    if (dictionary.At(value) == '[') {
        // The whole array, with what is nested in it (annotation dictionaries written directly
        // in the array, inner arrays); a cut-off array through its last "]".
        const Pos after = SkipToken(dictionary, value);
        if (after > value && dictionary.At(after - 1) == ']') {
            record.annotations = WindowText(dictionary, value, after);
            return;
        }
        const char* first = dictionary.Text() + value;
        for (Pos p = end - 1; p > value; --p) {
            if (dictionary.At(p) != ']') continue;
            record.annotations = std::string(first, static_cast<size_t>(p + 1 - value));
            return;
        }
    } else if (dictionary.GetElementType(value) == kElementReference) {
        bool kept = false;
        ContainFaultQuietly([&] {
            CReference reference(dictionary.Text() + value, static_cast<size_t>(end - value));
            if (reference.HasNumbers()) {
                record.annotations =
                    WindowText(dictionary, value, value + static_cast<Pos>(reference.GetLength()));
                kept = true;
            }
        });
        if (kept) return;
    }
    LogInfo("Err: SetAnnotsReference");
}

const char* CPDFFile::CopiedFrom(const CDictionary& resources, const CDictionary* part,
                                 Pos position) {
    // A copy that FillDictionary made of the dictionary object that the value refers to: the
    // text of the copy begins that object's value.
    if (!part || !part->OwnsText() || part->GetLength() == 0 || position < 0) return nullptr;
    const Pos at = resources.SkipWhite(position, static_cast<Pos>(resources.GetLength()), +1);
    if (at < 0 || resources.GetElementType(at) != kElementReference) return nullptr;
    const char* from = nullptr;
    ContainFaultQuietly([&] {
        CReference reference(resources.Text() + at,
                             resources.GetLength() - static_cast<size_t>(at));
        const CPDFSyntax* object = reference.HasNumbers()
                                       ? Objects().Find(reference.Number(), reference.Generation())
                                       : nullptr;
        if (!object || object->Type() != kElementDictionary) return;
        const Pos p = object->SkipWhite(0, static_cast<Pos>(object->GetLength()), +1);
        if (p < 0 || object->GetLength() - static_cast<size_t>(p) < part->GetLength()) return;
        const char* text = object->Text() + p;
        if (std::memcmp(text, part->Text(), part->GetLength()) == 0 &&
            LastsWithDocument(text, part->GetLength()))
            from = text;
    });
    return from;
}

void CPDFFile::ReadResources(CPageRecord& record, CDictionary& page, const CInherited& own) {
    const CDictionary* holder = own.resources;
    Pos value = own.resourcesValue;
    if (!holder) {
        // No /Resources on the page or above it: the page dictionary itself is read as the
        // resources, which finds a /Font or /XObject that lost its enclosing key.
        LogInfo("No /Resources for the page; the page dictionary is read as its resources");
        holder = &page;
        value = 0;
    }
    LogDebug("Parsing resource dictionary");
    const bool read = ContainFault("T: exception in PDFParser::CResourceDictionary::Parse()", [&] {
        // A dictionary written in the holder, where the holder lies in the image or in the
        // decoded data of an object stream, is read there instead of being copied: both
        // outlive every page record. Resources given by reference, or in other decoded data,
        // are copied.
        // Viewed resources are kept in brief (CPageResources).
        std::unique_ptr<CResourceDictionary> resources;
        bool view = false;
        const Pos at = holder->SkipWhite(value, static_cast<Pos>(holder->GetLength()), +1);
        const char* text = at >= 0 ? holder->Text() + at : nullptr;
        if (text && holder->GetElementType(at) == kElementDictionary &&
            holder->Extent() > static_cast<size_t>(at) &&
            LastsWithDocument(text, holder->Extent() - static_cast<size_t>(at))) {
            resources = std::make_unique<CResourceDictionary>(text, holder->Extent() -
                                                                        static_cast<size_t>(at));
            view = true;
        } else {
            resources = std::make_unique<CResourceDictionary>();
            holder->FillDictionary(value, *resources, this);
        }
        resources->SetOffset(holder->Offset() + value);
        resources->SetDocument(this);
        resources->Parse();
        const CResourceDictionary& parsed = *resources;
        record.resources.Keep(
            std::move(resources), view,
            CopiedFrom(parsed, parsed.FontDictionary(), parsed.FontPosition()),
            CopiedFrom(parsed, parsed.ColorSpaceDictionary(), parsed.ColorSpacePosition()));
    });
    if (!read) record.resources.reset();
}

// The page's content streams gathered into one and checked. Contents that are missing, cannot
// be read or hold no operator leave the page blank: it is kept, so that the page numbers and
// the destinations into the document stay right.
void CPDFFile::ReadContents(CPageRecord& record, const CDictionary& page) {
    record.content.reset();
    record.contentNames = CContentNames();
    Pos value = OwnValuePos(page, "Contents");
    if (value < 0) {
        LogInfo("The page has no /Contents; it is kept as a blank page");
        return;
    }
    LogDebug("Parsing content stream");
    auto content = std::make_unique<CContentStream>();
    const bool filled = ContainFault("The content of the page cannot be read in full",
                                     [&] { page.FillStream(value, *content, this); });
    const CContentStream& gathered = *content;
    // Content is lost when none of its streams was found or read, or when data that was there
    // gives nothing readable; a stream that is empty in the source is a blank page of its own.
    const bool found = gathered.GatheredStreams() > 0;
    const bool hadData = gathered.GatheredSourceBytes() > 0;
    if (gathered.DecodedLength() == 0) {
        LogInfo("The page's content is empty; it is kept as a blank page");
        record.contentLost = !found || hadData || !filled;
        record.contentCiphered = found && gathered.CipheredStreams() == gathered.GatheredStreams();
        return;
    }
    // The check is usually made already, by the worker that decoded the stream ahead.
    bool checkedAhead = false;
    if (!ContainFault(
            "The page's content holds no operator; it is kept as a blank page",
            [&] { checkedAhead = content->CheckContent(); }, kLogInfo)) {
        record.contentLost = true;
        record.contentCiphered = gathered.CipheredStreams() == gathered.GatheredStreams();
        return;
    }
    if (checkedAhead && DecodedStreams().Ahead()) DecodedStreams().Ahead()->NoteCheckTaken();
    // The page keeps only the names its content selects, in one buffer, and the content
    // itself only where the output needs its decoded data.
    record.contentNames = CContentNames(gathered);
    // Checked content that is one source stream's data as it decodes keeps only the place of
    // that stream's stored bytes: the output writes them as they are, and the decoded data is
    // freed now instead of being held by every page until its turn in pass 4. The decoding
    // already knows that for the data of one Flate stream it has not changed since; other
    // data is inflated again to be compared.
    size_t used = gathered.SingleSourceZlibLength();
    const char* stored = gathered.SingleSourceData();
    if (stored && (used > 0 || PDFFilter::InflatesTo(stored, gathered.SingleSourceLength(),
                                                     gathered.DecodedData(),
                                                     gathered.DecodedLength(), &used))) {
        record.storedContent = stored;
        record.storedContentLength = used;
        return;
    }
    content->ForgetNames();
    record.content = std::move(content);
}

void CPDFFile::ParseNamesHook(Pos namesValue, Pos destsValue) {
    ContainFault("T: exception in PDFParser::CPDFFile::ParseNames()",
                 [&] { ParseNames(*this, *catalog_, namesValue, destsValue, Structure()); });
}

void CPDFFile::ParseOutlinesHook(Pos outlinesValue) {
    LogInfoF("refOutLines -> %s", Excerpt(*catalog_, outlinesValue).c_str());
    ContainFault("T: exception in PDFParser::CPDFFile::ParseOutLines",
                 [&] { ParseOutLines(*this, *catalog_, outlinesValue, Structure()); });
}

bool CPDFFile::ParseRectText(const char* text, size_t length, int out[4]) {
    if (!text || length == 0 || text[0] != '[') return false;
    int values[4];
    int count = 0;
    size_t i = 1;
    while (count < 4) {
        while (i < length && CPDFSyntax::IsWhite(static_cast<unsigned char>(text[i])))
            ++i;
        if (i >= length || text[i] == ']') return false;
        bool negative = false;
        if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
        long long value = 0;
        bool digits = false;
        while (i < length && text[i] >= '0' && text[i] <= '9') {
            if (value < 1000000000LL) value = value * 10 + (text[i] - '0');
            digits = true;
            ++i;
        }
        if (i < length && text[i] == '.') {
            ++i;
            while (i < length && text[i] >= '0' && text[i] <= '9') {
                digits = true;
                ++i;
            }
        }
        if (!digits) return false;
        value = std::min(value, 1000000000LL);
        if (i < length && !CPDFSyntax::IsDelimiter(static_cast<unsigned char>(text[i])))
            return false;
        values[count++] = static_cast<int>(negative ? -value : value);
    }
    std::copy(values, values + 4, out);
    return true;
}

} // namespace PDFParser
