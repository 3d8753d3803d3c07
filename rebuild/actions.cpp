/*
 * Turns the action records of a source document into output actions linked in a chain.
 * StuffActions walks the records and FillAction writes the entries each type needs, with
 * ConvertDestination, CreateFileDict and CopyStream making the destinations, file dictionaries and
 * streams. A null or false result from these drops the one action, not the chain. Direct objects
 * move into their action, while streams and file dictionaries go through the output document and
 * are referenced by raw pointer.
 */
#include "rebuild/actions.h"

#include <string>
#include <utility>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "rebuild/fontrebuild.h"
#include "syntax/lexer.h"

namespace PDFParser {

namespace {

using PDFStuffer::CPDFAction;
using PDFStuffer::CPDFArray;
using PDFStuffer::CPDFBool;
using PDFStuffer::CPDFDestValue;
using PDFStuffer::CPDFName;
using PDFStuffer::CPDFObject;
using PDFStuffer::CPDFSourceString;

// A single text becomes a plain string, more become an array. FillAction turns away an empty list
// before calling.
std::unique_ptr<CPDFObject> Strings(const std::vector<std::string>& texts) {
    if (texts.size() == 1) return std::make_unique<CPDFSourceString>(texts[0]);
    auto array = std::make_unique<CPDFArray>(false);
    for (const std::string& text : texts)
        array->AppendOwned(std::make_unique<CPDFSourceString>(text));
    return array;
}

// A stream of the source (a script, a sound) as a registered output stream; null when it
// cannot be read.
PDFStuffer::CPDFStream* CopyStream(SourceDocument& source, OutputDocument& output,
                                   const CDictionary& stream, bool sound) {
    std::unique_ptr<PDFStuffer::CPDFStream> copy = CopyStreamObject(stream, source);
    if (!copy) return nullptr;
    if (sound) {
        // The sound's sampling, kept from the source stream's dictionary.
        PDFStuffer::CPDFDictionary& d = copy->Dictionary();
        d.AddName("Type", "Sound");
        for (const char* key : {"R", "C", "B"}) {
            const Pos value = OwnValuePos(stream, key);
            int64_t number = 0;
            Pos after = 0;
            // The range test comes before the narrowing cast; a C or B outside 1 to INT32_MAX is
            // left out.
            if (value >= 0 && ScanInteger(stream, value, &number, &after) && number > 0 &&
                number <= INT32_MAX) {
                d.AddItem(key, PDFStuffer::CPDFNumber::Integer(static_cast<int32_t>(number)));
            } else if (std::string(key) == "R" && value >= 0) {
                // A real sampling rate.
                const Pos end = SkipToken(stream, value);
                const std::string text(stream.Text() + value, static_cast<size_t>(end - value));
                // The token is passed on as text, so only digits and points get through: "22050.5"
                // is kept, "-8000" is not.
                if (text.find_first_not_of("0123456789.") == std::string::npos && !text.empty())
                    d.AddItem(key, std::make_unique<CPDFDestValue>(text));
            }
        }
        for (const char* key : {"E", "CO"}) {
            const Pos value = OwnValuePos(stream, key);
            // Only name values are kept, and the position is tested before it is read.
            if (value < 0 || stream.At(value) != '/') continue;
            const Pos end = SkipToken(stream, value);
            // Skips the slash, since AddName is given bare names: "/Signed" becomes "Signed".
            d.AddName(key,
                      std::string(stream.Text() + value + 1, static_cast<size_t>(end - value - 1))
                          .c_str());
        }
    }
    // Taken before the move empties copy, and returned only once the output has accepted the
    // stream.
    PDFStuffer::CPDFStream* raw = copy.get();
    if (output.AddStream(std::move(copy)) != 0) return nullptr;
    return raw;
}

// The entries of the action's own type; false when the action cannot be kept.
bool FillAction(SourceDocument& source, OutputDocument& output, const CActionRecord& record,
                CPDFAction& action) {
    const std::string& type = record.type;
    if (type == "GoTo") {
        // This fails when the target page is not in the document, and the action goes with it.
        std::unique_ptr<CPDFObject> dest = ConvertDestination(source, output, record.destination);
        if (!dest) return false;
        action.AddItem("D", std::move(dest));
        return true;
    }
    if (type == "URI") {
        if (record.uri.empty()) return false;
        action.AddItem("URI", std::make_unique<CPDFSourceString>(record.uri));
        return true;
    }
    if (type == "Named") {
        if (record.named.empty()) return false;
        action.AddName("N", record.named.c_str());
        return true;
    }
    // Both types need a file, but only GoToR gets a destination; for Launch dest stays null and no
    // D is written.
    if (type == "GoToR" || type == "Launch") {
        if (!record.file) return false;
        std::unique_ptr<CPDFObject> dest;
        if (type == "GoToR") {
            const CDestination& d = record.destination;
            // The page lies in another file, so it is given by number: page 4 with the view "/Fit"
            // gives "[4 /Fit]".
            if (d.kind == CDestination::kRemote) {
                dest = std::make_unique<CPDFDestValue>("[" + std::to_string(d.pageNumber) + " " +
                                                       d.view + "]");
            } else if (d.kind == CDestination::kNamed) {
                dest = std::make_unique<CPDFSourceString>(d.name);
            } else {
                dest = std::make_unique<CPDFDestValue>("[0 /Fit]"); // the first page
            }
        }
        PDFStuffer::CPDFFileObj* file = CreateFileDict(output, *record.file);
        if (!file) return false;
        action.AddReference("F", file);
        if (dest) action.AddItem("D", std::move(dest));
        if (record.newWindow)
            action.AddItem("NewWindow", std::make_unique<CPDFBool>(*record.newWindow));
        return true;
    }
    if (type == "JavaScript") {
        // Script text wins over a script stream when the record has both.
        if (record.script) {
            action.AddItem("JS", std::make_unique<CPDFSourceString>(*record.script));
            return true;
        }
        if (!record.scriptStream) return false;
        PDFStuffer::CPDFStream* script = CopyStream(source, output, *record.scriptStream, false);
        if (!script) return false;
        action.AddReference("JS", script);
        return true;
    }
    if (type == "Sound") {
        if (!record.soundStream) return false;
        // true asks CopyStream for the sampling entries as well, which a script stream does
        // without.
        PDFStuffer::CPDFStream* sound = CopyStream(source, output, *record.soundStream, true);
        if (!sound) return false;
        action.AddReference("Sound", sound);
        if (record.volume)
            action.AddItem("Volume", std::make_unique<CPDFDestValue>(*record.volume));
        if (record.synchronous)
            action.AddItem("Synchronous", std::make_unique<CPDFBool>(*record.synchronous));
        // The test is for presence, not for the value: a Repeat recorded as false is still
        // written, as false.
        if (record.repeat) action.AddItem("Repeat", std::make_unique<CPDFBool>(*record.repeat));
        if (record.mix) action.AddItem("Mix", std::make_unique<CPDFBool>(*record.mix));
        return true;
    }
    if (type == "Hide") {
        if (record.hideTargets.empty()) return false;
        action.AddItem("T", Strings(record.hideTargets));
        if (record.hide) action.AddItem("H", std::make_unique<CPDFBool>(*record.hide));
        return true;
    }
    if (type == "SubmitForm" || type == "ResetForm") {
        // Only SubmitForm needs a target; ResetForm goes straight on to the fields.
        if (type == "SubmitForm") {
            if (!record.file) return false;
            PDFStuffer::CPDFFileObj* file = CreateFileDict(output, *record.file);
            if (!file) return false;
            action.AddReference("F", file);
        }
        // An empty list is left out altogether; in PDF a missing Fields entry means the whole
        // form.
        if (!record.fields.empty()) {
            auto fields = std::make_unique<CPDFArray>(false);
            for (const std::string& field : record.fields)
                fields->AppendOwned(std::make_unique<CPDFSourceString>(field));
            action.AddItem("Fields", std::move(fields));
        }
        if (record.flags) action.AddItem("Flags", PDFStuffer::CPDFNumber::Integer(*record.flags));
        return true;
    }
    // Reached by types not handled above, an empty type among them.
    return false;
}

} // namespace

// Null means there is nothing to point to, and the caller must then do without the destination.
std::unique_ptr<PDFStuffer::CPDFObject> ConvertDestination(SourceDocument& source,
                                                           OutputDocument& output,
                                                           const CDestination& destination) {
    switch (destination.kind) {
    case CDestination::kNamed:
        if (destination.name.empty()) return nullptr;
        return std::make_unique<CPDFSourceString>(destination.name);
    case CDestination::kExplicit: {
        // The source's object number means nothing in the output, so the page is found by its
        // index, which both documents share.
        const int index =
            SourcePageIndex(source, destination.pageNumber, destination.pageGeneration);
        if (index < 0) {
            LogErrorF("The destination's page (object %d %d) is not a page of the document; the "
                      "destination is dropped",
                      destination.pageNumber, destination.pageGeneration);
            return nullptr;
        }
        return std::make_unique<PDFStuffer::CPDFExplicitDest>(
            output.PageSlot(static_cast<size_t>(index)), destination.view);
    }
    case CDestination::kRemote: {
        // A page number where this document's page object belongs: taken as the page's index.
        const size_t index = static_cast<size_t>(destination.pageNumber);
        // A negative page number has become a huge size_t in the cast, so this one comparison
        // refuses it too.
        if (index >= source.Pages().size()) {
            LogErrorF("The destination's page number %d is not in the document; the destination "
                      "is dropped",
                      destination.pageNumber);
            return nullptr;
        }
        return std::make_unique<PDFStuffer::CPDFExplicitDest>(output.PageSlot(index),
                                                              destination.view);
    }
    case CDestination::kNone:
        break;
    }
    return nullptr;
}

PDFStuffer::CPDFFileObj* CreateFileDict(OutputDocument& output, const CFileRef& file) {
    // Tested before CreateFileObj, so that no empty dictionary is left in the output.
    if (file.file.empty()) return nullptr;
    PDFStuffer::CPDFFileObj* fileDict = output.CreateFileObj();
    if (!fileDict) return nullptr;
    // Marks F as a URL and not a file path.
    if (file.url) fileDict->AddName("FS", "URL");
    fileDict->AddItem("F", std::make_unique<CPDFSourceString>(file.file));
    if (file.unicode) fileDict->AddItem("UF", std::make_unique<CPDFSourceString>(*file.unicode));
    return fileDict;
}

// Returns the first action that was kept, or null when the chain is empty or none could be kept.
PDFStuffer::CPDFAction* StuffActions(SourceDocument& source, OutputDocument& output,
                                     const CActionChain& chain) {
    CPDFAction* head = nullptr;
    CPDFAction* previous = nullptr;
    for (const CActionRecord& record : chain) {
        // Thrown outside ContainFault, so a cancel leaves the whole function and not just one
        // action.
        if (control::CancelRequested()) throw CCancelled(status::kWriteFailed);
        ContainFault("T: exception in PDFParser::CPDFFile::StuffActions", [&] {
            auto action = std::make_unique<CPDFAction>();
            action->type = record.type;
            if (!FillAction(source, output, record, *action)) {
                LogErrorValue("An action that cannot be kept is left out of its chain; type",
                              record.type.empty() ? "(none)" : record.type.c_str());
                // Leaves only the lambda; the loop goes on with the next record.
                return;
            }
            // The output takes the action over here; the chain below links raw pointers only.
            CPDFAction* registered = output.Register(std::move(action));
            if (!registered) return;
            // previous moves on only for registered actions, so a dropped one is bridged: A, B, C
            // without B gives A to C.
            if (previous) previous->next = registered;
            if (!head) head = registered;
            previous = registered;
        });
    }
    return head;
}

} // namespace PDFParser
