// The document information: the Info dictionary named by the last complete trailer (a trailer
// with an end-of-file marker after it), read without the cross-reference table.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "reader/pdffile.h"
#include "reader/values.h"

namespace PDFParser {

namespace {

// The value of a key of the information dictionary as it stands: a literal string with its
// parentheses or a hexadecimal string with its angle brackets (decrypted for an encrypted
// document); nothing for any other value.
std::optional<std::string> CopyValue(CPDFDocument& document, const CDictionary& info,
                                     const char* key) {
    Pos value = OwnValuePos(info, key);
    if (value < 0) return std::nullopt;
    // The reference by which the dictionary was looked up: its strings' decryption key.
    std::unique_ptr<CReference> self;
    int number = 0;
    int generation = 0;
    std::string selfText;
    if (info.SelfId(&number, &generation)) {
        selfText = std::to_string(number) + " " + std::to_string(generation) + " R";
        self = std::make_unique<CReference>(selfText.data(), selfText.size());
    }
    const CReference* reference = self.get();
    std::string text;
    bool copied = false;
    ContainFaultThen(
        [&] {
            copied = document.CopyBracketed(info, value, '(', ')', text, reference) ||
                     (info.At(value + 1) != '<' &&
                      document.CopyBracketed(info, value, '<', '>', text, reference));
        },
        [&](const char*) { LogErrorF("The %s value cannot be read", key); });
    if (copied) return text;
    return std::nullopt;
}

} // namespace

void CPDFFile::GetInfo() {
    LogInfo("S: PDFParser::CPDFFile::GetInfo()");
    info_ = CDocumentInfo();
    const Pos size = static_cast<Pos>(size_);
    if (size <= 0) return;
    ReadObjectStreams(); // the dictionary may be a member of one

    // A cross-reference stream's dictionary is a trailer too: the latest one that names an
    // Info dictionary is used unless a trailer further on in the file names one.
    const CDictionary* xrefInfo = nullptr;
    for (auto it = xrefStreams_.rbegin(); it != xrefStreams_.rend() && !xrefInfo; ++it)
        if (OwnValuePos(**it, "Info") >= 0) xrefInfo = *it;
    const Pos trailersFrom = xrefInfo ? xrefInfo->Offset() : 0;

    // Every end-of-file marker, in file order, so that each trailer finds the first one after
    // it without searching the file again.
    std::vector<Pos> eofs;
    for (Pos p = FindStructureKeyword("%%EOF", 0, size, +1); p >= 0;
         p = p + 5 < size ? FindStructureKeyword("%%EOF", p + 5, size, +1) : -1)
        eofs.push_back(p);

    const CDictionary* dictionary = nullptr;
    std::unique_ptr<CDictionary> direct;
    Pos search = size;
    Pos laterTrailer = size; // the trailer found before this one (further on in the file)
    while (!info_.present && search > 0) {
        Pos trailer = FindStructureKeyword("trailer", search - 1, trailersFrom, -1);
        if (trailer < 0) break;
        search = trailer;
        auto eof = std::upper_bound(eofs.begin(), eofs.end(), trailer);
        if (eof == eofs.end()) {
            laterTrailer = trailer;
            continue;
        }
        // An "Info" after the next trailer was already looked for from that trailer.
        Pos limit = std::min(*eof, laterTrailer);
        laterTrailer = trailer;
        Pos info = FindStructureKeyword("Info", trailer, limit, +1);
        if (info < 0) continue;
        info_.present = true;
        Pos value = SkipWhite(info + 4, size, +1);
        if (value < 0) break;
        const bool read = ContainFaultQuietly([&] {
            if (GetElementType(value) == kElementReference) {
                CReference reference(Image() + value, static_cast<size_t>(size - value));
                CPDFSyntax* object = GetIndirectObject(reference);
                if (object && object->Type() == kElementDictionary)
                    dictionary = static_cast<const CDictionary*>(object);
            } else if (GetElementType(value) == kElementDictionary) {
                direct = std::make_unique<CDictionary>(Image() + value,
                                                       static_cast<size_t>(size - value));
                direct->SetOffset(value);
                dictionary = direct.get();
            }
        });
        if (!read) dictionary = nullptr;
    }
    if (!info_.present && xrefInfo) {
        info_.present = true;
        dictionary = ResolveDictionary(*xrefInfo, OwnValuePos(*xrefInfo, "Info"));
    }
    if (!dictionary) return;

    CDocumentInfo& i = info_;
    i.title = CopyValue(*this, *dictionary, "Title");
    i.author = CopyValue(*this, *dictionary, "Author");
    i.subject = CopyValue(*this, *dictionary, "Subject");
    i.keywords = CopyValue(*this, *dictionary, "Keywords");
    i.creator = CopyValue(*this, *dictionary, "Creator");
    i.producer = CopyValue(*this, *dictionary, "Producer");
    i.creationDate = CopyValue(*this, *dictionary, "CreationDate");
    i.modDate = CopyValue(*this, *dictionary, "ModDate");
    Pos trapped = OwnValuePos(*dictionary, "Trapped");
    if (trapped >= 0) i.trapped = dictionary->ReadLetters(trapped);
}

} // namespace PDFParser
