// The page resources besides fonts: colour spaces, image and form XObjects, thumbnails.
//
// Every source object becomes one output object for the whole output document: an image or a
// form used on every page, or inside several forms, is written once. The caches live in the
// reading-side document's rebuild state for the length of one pass 4.
//
// Images and forms are carried as stored: their data is copied byte for byte with their filters
// declared again in the source's order; one whose filters cannot be named is left out. With
// full fidelity (settings::FullFidelity()) images also keep SMask, Mask, Intent and
// Interpolate, and forms their Group; by default those are left out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "reader/pdffile.h"
#include "rebuild/colorspaceconv.h"
#include "rebuild/valuecopy.h"
#include "resources/resdict.h"
#include "stuffer/pdffile.h"
#include "stuffer/structure.h"
#include "stuffer/xobjects.h"

namespace PDFParser {

// The state of the resource converters for one output document.
class CResourceContext : public CRebuildState {
public:
    CResourceContext(CPDFFile& source, PDFStuffer::CPDFFile& output);

    CPDFFile& source;
    PDFStuffer::CPDFFile& output;
    CCopyCache cache{output};
    CValueCopier copier;
    CColorSpaceConverter colorSpaces;
    int formDepth = 0;
    // The stand-ins for XObjects and shadings that the content uses and the output lacks,
    // made on first use (StandInForm, StandInShading); the form by its output number, since it
    // may be written early and give its place away.
    uint32_t standInForm = 0;
    const PDFStuffer::CPDFObject* standInShading = nullptr;
    // With full fidelity: the kept annotations by source object (ObjectIdKey), for the links of
    // the form's field tree to its widgets.
    std::unordered_map<uint64_t, PDFStuffer::CPDFDictionary*> annotations;
    // Source patterns and shadings (ObjectIdKey) already counted in the report, for those that
    // are converted again for each use (shading dictionaries, patterns that do not read).
    std::unordered_set<uint64_t> reported;
};

// The context of the source for this output document, made on first use. The driver drops it
// when pass 4 starts and ends; code that converts for another output document with the same
// source calls ResetResourceContext first.
CResourceContext& ResourceContext(CPDFFile& source, PDFStuffer::CPDFFile& output);
void ResetResourceContext(CPDFFile& source);

// The page's ColorSpace resources: every colour space of the page's resource dictionary and
// every name the content selects with CS or cs. A name that is not in the resources gets
// DeviceRGB; the device family names are not resources and get nothing.
void RebuildPageColorSpaces(CPDFFile& source, const CPageRecord& record,
                            PDFStuffer::CPDFFile& output, PDFStuffer::CPDFPage& page);

// A /ColorSpace value of a form or a shading: a dictionary of named colour spaces (a new
// dictionary) or one colour space (its output value). Null when there is nothing to convert.
std::unique_ptr<PDFStuffer::CPDFObject>
ConvertColorSpaceResource(CResourceContext& context, const CPDFSyntax& element, Pos position);

// The page's XObject resources, and for each XObject its content draws that they lack (a
// name the resources do not hold, an object that is lost or cannot be carried) the stand-in
// form.
void RebuildPageXObjects(CPDFFile& source, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                         PDFStuffer::CPDFFile& output);

// The references written directly in the dictionary that starts at `from` (its own values,
// not those of dictionaries within it), up to `most` of them; none past a value of another
// kind than a name, a number or a reference.
std::vector<std::pair<int, int>> DictionaryReferences(const CPDFSyntax& element, Pos from,
                                                      size_t most);

// Tells the workers checking ahead (when there are) about the stored data of the XObjects the
// page's resources name and the output does not have yet, for RebuildPageXObjects to find the
// answers ready. Only looks: nothing is logged.
void HintPageXObjects(CPDFFile& source, const CPageRecord& record, PDFStuffer::CPDFFile& output);

// The XObject (number, generation) of the source as a registered output XObject: an image or a
// form; the same object again for the same source object. Null for other subtypes and for what
// cannot be carried (logged).
const PDFStuffer::CPDFObject* ConvertXObject(CResourceContext& context, int number, int generation);

// The image stream whose dictionary starts at text (extent bytes readable) as a registered
// image XObject; typeName "Thumb" makes a thumbnail. Malformed input raises a format fault;
// an image that cannot be carried gives null (logged).
PDFStuffer::CPDFXObjectImage* CreateImageXObject(CResourceContext& context, const char* text,
                                                 size_t extent, const char* typeName);

// The form (number, generation) as a registered form XObject with its resources converted.
PDFStuffer::CPDFXObjectImage* CreateFormXObject(CResourceContext& context, int number,
                                                int generation);

// A form's resource dictionary as a new output resource dictionary: fonts, XObjects (nested
// forms through CreateFormXObject, with a depth limit and a guard against a form that draws
// itself), colour spaces, procedure sets, shadings, patterns, graphic states and properties.
std::unique_ptr<PDFStuffer::CPDFDictionary> ConvertFormResources(CResourceContext& context,
                                                                 const CResourceDictionary& form);

// Resource names with the registered objects made for them, in order.
using CNamedObjects = std::vector<std::pair<std::string, const PDFStuffer::CPDFObject*>>;
// The same as a dictionary of references.
std::unique_ptr<PDFStuffer::CPDFDictionary> ReferenceDictionary(const CNamedObjects& objects);

// Graphic states (rebuild/graphics.cpp). By default every state is the fixed default state;
// with full fidelity a state keeps every entry that parses (an entry that cannot be converted
// is left out of that state; a state that cannot be read at all is the default one). One
// output state per source object.
const PDFStuffer::CPDFObject* ConvertGraphicState(CResourceContext& context,
                                                  const CPDFSyntax& element, Pos position);
// The ExtGState dictionary of a resource dictionary: the entries `names` (each looked up among
// the dictionary's own entries; a name that is not there gets the default state), or every
// entry when names is null.
CNamedObjects ConvertGraphicStates(CResourceContext& context, const CPDFSyntax& resources,
                                   const std::vector<std::string>* names);

// What stands in for a lost XObject: an empty form over the unit square (an image's size);
// for a lost shading: a mesh shading without a triangle. One of each per output document.
const PDFStuffer::CPDFObject* StandInForm(CResourceContext& context);
const PDFStuffer::CPDFObject* StandInShading(CResourceContext& context);

// A shading as an output value: a direct dictionary (types 1 to 3) or a reference to the
// registered stream of a mesh shading (4 to 7, its data as stored). Its colour space and
// functions go through the colour-space and function conversion. A shading that cannot be
// carried whole raises a format fault.
std::unique_ptr<PDFStuffer::CPDFObject> ConvertShading(CResourceContext& context,
                                                       const CPDFSyntax& element, Pos position);
// Every entry of a Shading resource dictionary that can be carried, into `out`.
void ConvertShadings(CResourceContext& context, const CDictionary& shadings,
                     PDFStuffer::CPDFDictionary& out);

// A pattern as a registered output object: the stub pattern, or with full fidelity the tiling
// pattern (a content stream with its resources converted like a form's) or the shading
// pattern as the source has it, the stub when it cannot be carried. One per source object.
const PDFStuffer::CPDFObject* ConvertPattern(CResourceContext& context, const CPDFSyntax& element,
                                             Pos position);
// The Pattern dictionary of a resource dictionary: every entry that is a pattern, and a stub
// for each name of `used` that the resources do not hold or that is not a pattern. Without
// `used` (a form) every entry gets a pattern or a stub.
CNamedObjects ConvertPatternResources(CResourceContext& context, const CPDFSyntax& resources,
                                      const std::vector<std::string>* used);

// The Properties dictionary of a resource dictionary, each property list registered: its
// Title, Creator, Author and AIType by default, every entry with full fidelity. Null when the
// resources have none.
std::unique_ptr<PDFStuffer::CPDFDictionary> ConvertProperties(CResourceContext& context,
                                                              const CPDFSyntax& resources);

// A form's OPI dictionary (the value at the position): its 2.0 and 1.3 dictionaries.
std::unique_ptr<PDFStuffer::CPDFDictionary> CreateFormOPI(CResourceContext& context,
                                                          const CPDFSyntax& element, Pos position);

} // namespace PDFParser
