// The resource context and the page's colour spaces.
#include <string>
#include <unordered_map>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "rebuild/resources.h"

namespace PDFParser {

// Rebuilds the ColorSpace resources of a page, or of a single resource value, through one
// conversion context stored in the source. ResourceContext returns that context, so calls with the
// same output share its cache and colour-space converter. RebuildPageColorSpaces first collects
// names from the resources and the content, then converts them one by one and adds the finished
// dictionary to the page last.
CResourceContext::CResourceContext(CPDFFile& sourceFile, PDFStuffer::CPDFFile& outputFile)
    : source(sourceFile), output(outputFile), copier(sourceFile, outputFile, cache),
      colorSpaces(copier) {}

CResourceContext& ResourceContext(CPDFFile& source, PDFStuffer::CPDFFile& output) {
    auto* context = dynamic_cast<CResourceContext*>(source.RebuildState());
    // The context refers to one output, compared by address. Missing state, state of another type
    // (the cast gives null) or a different output leads to a new context, so objects converted for
    // one output are not reused in another.
    if (!context || &context->output != &output) {
        source.SetRebuildState(std::make_unique<CResourceContext>(source, output));
        context = static_cast<CResourceContext*>(source.RebuildState());
    }
    return *context;
}

// The next ResourceContext call then starts with a new context.
void ResetResourceContext(CPDFFile& source) {
    source.SetRebuildState(nullptr);
}

namespace {

bool IsDeviceFamily(const std::string& name) {
    return name == "DeviceGray" || name == "DeviceRGB" || name == "DeviceCMYK" || name == "Pattern";
}

} // namespace

std::unique_ptr<PDFStuffer::CPDFObject>
ConvertColorSpaceResource(CResourceContext& context, const CPDFSyntax& element, Pos position) {
    CValueAt value = ResolveValue(element, position, context.source);
    if (!value) return nullptr;
    // A value that is not a dictionary is one colour space. Convert gets the original position,
    // not the resolved value, so it still sees a reference if there is one.
    if (value.type != kElementDictionary) return context.colorSpaces.Convert(element, position);
    std::unique_ptr<CDictionary> dictionary = ValueDictionary(value);
    auto out = std::make_unique<PDFStuffer::CPDFDictionary>();
    for (const CDictEntry& entry : DictionaryEntries(*dictionary)) {
        // A contained fault drops this entry alone and the loop goes on; a null result keeps its
        // name, as DeviceRGB.
        ContainFault("T: exception in PDFParser::CPDFFile::ConvertColorSpaceResource()", [&] {
            std::unique_ptr<PDFStuffer::CPDFObject> space =
                context.colorSpaces.Convert(*dictionary, entry.value);
            if (!space) space = std::make_unique<PDFStuffer::CPDFName>("DeviceRGB");
            out->AddItem(entry.name.c_str(), std::move(space));
        });
    }
    return out;
}

void RebuildPageColorSpaces(CPDFFile& source, const CPageRecord& record,
                            PDFStuffer::CPDFFile& output, PDFStuffer::CPDFPage& page) {
    LogInfo("S: PDFParser::CPDFFile::CreatePageColorSpaces()");
    CResourceContext& context = ResourceContext(source, output);
    auto spaces = std::make_unique<PDFStuffer::CPDFDictionary>();
    const CDictionary* resources =
        record.resources ? record.resources->ColorSpaceDictionary() : nullptr;

    // The names: the resources' own entries first, then those the content selects.
    std::vector<std::string> names;
    // A position of -1 marks a name that the content uses and the resources lack.
    std::unordered_map<std::string, Pos> positions;
    if (resources && resources->GetLength() > 0) {
        ContainFault(
            "CPDFFile::CreatePageColorSpaces trap",
            [&] {
                for (const CDictEntry& entry : DictionaryEntries(*resources)) {
                    // Of duplicate keys the first wins, and the name is listed once.
                    if (positions.emplace(entry.name, entry.value).second)
                        names.push_back(entry.name);
                }
            },
            kLogDebug);
    }
    for (const std::string& name : record.contentNames.Names(CContentNames::kColorSpaces)) {
        if (positions.count(name) || IsDeviceFamily(name)) continue;
        positions.emplace(name, -1);
        names.push_back(name);
    }

    const unsigned count = static_cast<unsigned>(names.size());
    for (unsigned i = 0; i < count; ++i) {
        // Returns before the AddItem after the loop, so a cancelled page gets no ColorSpace
        // dictionary.
        if (control::CancelRequested()) return;
        const std::string& name = names[i];
        LogDebugF("Parsing ColorSpace #%u/%u", i + 1, count);
        LogDebugF("Color space name is %s", name.c_str());
        std::unique_ptr<PDFStuffer::CPDFObject> space;
        const Pos position = positions[name];
        if (position >= 0) {
            // Positions of 0 or more come from the loop over resources, so resources is not null
            // here. After a contained fault space stays null and becomes DeviceRGB below.
            ContainFault("T: exception in PDFParser::CPDFFile::CreatePageColorSpaces()",
                         [&] { space = context.colorSpaces.Convert(*resources, position); });
        }
        if (space) {
            LogDebugF("ColorSpace #%u/%u parsing finished", i + 1, count);
        } else {
            LogError("Colorspace creation failed. Creating default colorspace");
            space = std::make_unique<PDFStuffer::CPDFName>("DeviceRGB");
        }
        spaces->AddItem(name.c_str(), std::move(space));
    }
    page.Resources().AddItem("ColorSpace", std::move(spaces));
    LogInfo("S: PDFParser::CPDFFile::CreatePageColorSpaces()");
}

} // namespace PDFParser
