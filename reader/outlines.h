// The document's structure as pass 3 reads it: named destinations (the catalog's /Dests name
// tree and the old-style /Dests dictionary), the outline (bookmark) tree, and actions with their
// /Next chains. Everything is kept as small records of text taken from the source, so that pass
// 4 (rebuild/outlines, rebuild/actions) can write it again.
//
// Strings are kept in literal-string form, "(" + escaped bytes + ")", decrypted for an encrypted
// document, so that their bytes (a UTF-16 title with its byte-order mark) survive and they can
// be written as they are. Views are rebuilt from the tokens of the destination array (names,
// numbers, null), never copied as raw text.
//
// All the readers are bounded: trees and chains are walked iteratively with a set of the objects
// already met and a limit on their size, so a loop or a very long chain costs neither the stack
// nor unbounded time. A malformed item is contained in that item (logged) and the walk goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "syntax/objects.h"

namespace PDFParser {

class CPDFFile;

// The object whose key decrypts the strings of a value: the indirect object that holds it.
struct CObjectId {
    int number = 0;
    int generation = 0;
};

// A destination as read.
struct CDestination {
    enum Kind {
        kNone,     // nothing usable
        kNamed,    // a name, to be looked up in the named destinations
        kExplicit, // a page object of this document and a view
        kRemote,   // a page number in another document (GoToR) and a view
    };
    Kind kind = kNone;
    // kNamed: the name in literal-string form, e.g. "(Chapter1)"; a name object /Chapter1 is
    // read as the string (Chapter1).
    std::string name;
    // kExplicit: the page object in the source. kRemote: the page number (0-based).
    int pageNumber = 0;
    int pageGeneration = 0;
    // The view after the page: "/XYZ 0 792 0", "/Fit", "/FitH 700"; "/Fit" when the source
    // gives none that can be read.
    std::string view;
};

// A named destination.
struct CNamedDestination {
    std::string name; // literal-string form
    CDestination destination;
};

// A file reference: a string, or the strings of a file dictionary.
struct CFileRef {
    std::string file;                   // /F (or the string itself), literal-string form
    std::optional<std::string> unicode; // /UF
    bool url = false;                   // /FS /URL
};

// One action. Only the entries of the types that are carried are kept.
struct CActionRecord {
    // The /S name without its slash; empty when the dictionary has none.
    std::string type;
    // GoTo, GoToR.
    CDestination destination;
    // GoToR, Launch, SubmitForm: the file.
    std::optional<CFileRef> file;
    // GoToR, Launch: /NewWindow when present.
    std::optional<bool> newWindow;
    // URI: the target in literal-string form.
    std::string uri;
    // Named: the name without its slash.
    std::string named;
    // JavaScript: the script as a string (literal-string form), or its stream object.
    std::optional<std::string> script;
    const CDictionary* scriptStream = nullptr;
    // Sound: the sound stream object, and the action's own entries as numbers and booleans.
    const CDictionary* soundStream = nullptr;
    std::optional<std::string> volume;
    std::optional<bool> synchronous, repeat, mix;
    // Hide: the annotation or field names (strings only), /H.
    std::vector<std::string> hideTargets;
    std::optional<bool> hide;
    // SubmitForm, ResetForm: the field names (strings only) and /Flags.
    std::vector<std::string> fields;
    std::optional<int> flags;
};

// An action and the actions its /Next entries lead to, in the order they run.
using CActionChain = std::vector<CActionRecord>;

// One outline item. Items are kept in one flat list in the order of the tree (an item before
// its children, children in order), so that no walk over them needs recursion.
struct COutlineItem {
    int parent = -1; // index of the parent item; -1 for a top-level item
    std::vector<size_t> children;
    std::optional<std::string> title; // literal-string form
    // The source /Count: its sign tells whether the item is open (> 0) or closed.
    std::optional<int> count;
    std::optional<int> flags;                  // /F
    std::optional<std::vector<double>> colour; // /C, three components
    CDestination destination;                  // /Dest
    CActionChain actions;                      // /A with its /Next chain
};

struct COutlineTree {
    std::vector<COutlineItem> items;
    std::vector<size_t> topLevel; // the root's children
};

// What pass 3 found of the document's structure.
struct CDocumentStructure {
    // Named destinations, in the order read; a name is kept once (the first definition).
    std::vector<CNamedDestination> destinations;
    // The outline, when the catalog has one with at least one item.
    std::optional<COutlineTree> outline;
    // Source page object -> index of its page record, sorted by ObjectIdKey (one entry for a
    // page object, its first page); built on first use.
    struct CPageIndexEntry {
        int number;
        int generation;
        int pageIndex;
    };
    std::vector<CPageIndexEntry> pageIndex;
    bool pageIndexBuilt = false;
};

// Limits of the walks (damaged files only come near them).
constexpr size_t kMaxOutlineItems = 1000000;
constexpr int kMaxOutlineDepth = 256;
constexpr size_t kMaxActionChain = 100000;
constexpr size_t kMaxNameTreeNodes = 1000000;

// The readers. `holder` is the element whose window holds the value; `position` the value's
// position in it (-1, as OwnValuePos gives for a missing key, reads nothing); `owner` the
// indirect object that holds it (for decryption).

// A string value (literal or hexadecimal; a reference is not followed) in literal-string form;
// nothing for any other value.
std::optional<std::string> ReadStringValue(CPDFFile& source, const CPDFSyntax& holder, Pos position,
                                           CObjectId owner);

// A destination: a name or string (kNamed), an array (direct or indirect), or a dictionary
// with /D (direct or indirect). A malformed value gives kNone (logged).
CDestination ReadDestination(CPDFFile& source, const CPDFSyntax& holder, Pos position,
                             CObjectId owner);

// The action at the value position (a dictionary, direct or indirect) and its /Next chain,
// walked iteratively with a visited set; at most kMaxActionChain actions.
CActionChain ParseAction(CPDFFile& source, const CPDFSyntax& holder, Pos position, CObjectId owner);

// The named destinations: the catalog's /Names /Dests name tree (at namesValue, the value
// position of the catalog's /Names) and the old-style /Dests dictionary (at destsValue); -1
// for either that is absent.
void ParseNames(CPDFFile& source, const CDictionary& catalog, Pos namesValue, Pos destsValue,
                CDocumentStructure& structure);

// The outline at the value position of the catalog's /Outlines.
void ParseOutLines(CPDFFile& source, const CDictionary& catalog, Pos outlinesValue,
                   CDocumentStructure& structure);

// The index of the page record of the source page object (number, generation), -1 when the
// object is not a page of the document. Asked after the page tree was read.
int SourcePageIndex(CPDFFile& source, int number, int generation);

} // namespace PDFParser
