/*
 * Turns values of a parsed source document into output objects by recursive descent. The public
 * copy calls set the holder, the source object whose numbers decrypt strings, and enter CopyAt,
 * which builds plain values itself and hands references to CopyReference and strings to
 * CopyString. CopyReference looks in the cache first, sends streams to CopyStream and otherwise
 * resolves the reference and goes back into CopyAt. Holder, share flag and the cache's set of
 * active objects are state shared by the whole recursion, so each step that changes them puts them
 * back before it returns. Failure travels upwards as null.
 */
#include "rebuild/valuecopy.h"

#include "rebuild/damaged.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"

namespace PDFParser {

namespace {

// The deepest level at which CopyAt still works. A value nested deeper makes the containers around
// it fail too, instead of being cut short. An empty array at level 32 is copied, but one with an
// item there gives null, because the item would be at level 33.
constexpr int kMaxCopyDepth = 32;
// Leaves a cycle guard when the scope ends, however it ends.
class CActiveGuard {
public:
    // entered_ is declared last, so the other members are set before Enter runs.
    CActiveGuard(CCopyCache& cache, int number, int generation)
        : cache_(cache), number_(number), generation_(generation),
          entered_(cache.Enter(number, generation)) {}
    // A guard that was refused must not call Leave: the mark belongs to an outer guard for the
    // same object, and removing it would let the cycle start again.
    ~CActiveGuard() {
        if (entered_) cache_.Leave(number_, generation_);
    }
    bool Entered() const { return entered_; }

private:
    CCopyCache& cache_;
    int number_;
    int generation_;
    bool entered_;
};

// Sets a flag for the length of a scope and gives it back its value when the scope ends, however
// it ends.
class CFlagScope {
public:
    // saved_ takes the old value in the initialiser list, before the body overwrites the flag.
    CFlagScope(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
    ~CFlagScope() { flag_ = saved_; }
    CFlagScope(const CFlagScope&) = delete;
    CFlagScope& operator=(const CFlagScope&) = delete;

private:
    bool& flag_;
    bool saved_;
};

} // namespace

// ---- CCopyCache ----

uint64_t CCopyCache::Key(int number, int generation) {
    // The object number fills the upper 32 bits and the generation the lower 32, so object 12
    // generation 0 gives 12 * 4294967296 = 51539607552, and generation 1 gives one more. The casts
    // through uint32_t keep a negative generation from spreading its sign bits over the object
    // number.
    return (static_cast<uint64_t>(static_cast<uint32_t>(number)) << 32) |
           static_cast<uint32_t>(generation);
}

const PDFStuffer::CPDFObject* CCopyCache::Find(int number, int generation) const {
    auto it = objects_.find(Key(number, generation));
    return it == objects_.end() ? nullptr : output_.Registered(it->second);
}

// Null and unregistered objects are ignored, so a caller can pass the result of Register
// unchecked. Adding the same source object again replaces the earlier number.
void CCopyCache::Add(int number, int generation, const PDFStuffer::CPDFObject* object) {
    if (object && object->IsRegistered()) objects_[Key(number, generation)] = object->GetObjNum();
}

const PDFStuffer::CPDFObject* CCopyCache::FindShared(int number, int generation) const {
    auto it = shared_.find(Key(number, generation));
    return it == shared_.end() ? nullptr : output_.Registered(it->second);
}

void CCopyCache::AddShared(int number, int generation, const PDFStuffer::CPDFObject* object) {
    if (object && object->IsRegistered()) shared_[Key(number, generation)] = object->GetObjNum();
}

bool CCopyCache::Enter(int number, int generation) {
    // The insertion reports false when the key is already there, which means the object is still
    // being copied further up the call stack.
    return active_.insert(Key(number, generation)).second;
}

void CCopyCache::Leave(int number, int generation) {
    active_.erase(Key(number, generation));
}

// ---- CValueCopier ----

CValueCopier::CValueCopier(CPDFDocument& source, PDFStuffer::CPDFFile& output, CCopyCache& cache)
    : source_(source), output_(output), cache_(cache) {}

std::unique_ptr<PDFStuffer::CPDFObject> CValueCopier::Copy(const CPDFSyntax& element,
                                                           Pos position) {
    // Calls nest: CopyStream sets the holder and then reaches Copy through DeclareFilters. Without
    // putting the old holder back, the strings copied after that would be decrypted with the wrong
    // object numbers.
    const int savedNumber = holderNumber_;
    const int savedGeneration = holderGeneration_;
    element.SelfId(&holderNumber_, &holderGeneration_);
    std::unique_ptr<PDFStuffer::CPDFObject> out = CopyAt(element, position, 0);
    holderNumber_ = savedNumber;
    holderGeneration_ = savedGeneration;
    return out;
}

std::unique_ptr<PDFStuffer::CPDFObject> CValueCopier::Copy(const CValueAt& value) {
    if (!value) return nullptr;
    const int savedNumber = holderNumber_;
    const int savedGeneration = holderGeneration_;
    // A negative number means that the value names no holder of its own, so the current one stays
    // in force.
    if (value.number >= 0) {
        holderNumber_ = value.number;
        holderGeneration_ = value.generation;
    }
    std::unique_ptr<PDFStuffer::CPDFObject> out = CopyAt(*value.holder, value.position, 0);
    holderNumber_ = savedNumber;
    holderGeneration_ = savedGeneration;
    return out;
}

std::unique_ptr<PDFStuffer::CPDFObject> CValueCopier::CopyShared(const CValueAt& value) {
    // The flag holds for the whole recursion, entries of streams included, and goes back to its
    // earlier value rather than to false, so a shared copy inside another does not end the outer
    // one.
    CFlagScope scope(share_, true);
    return Copy(value);
}

std::unique_ptr<PDFStuffer::CPDFObject> CValueCopier::CopyAt(const CPDFSyntax& element,
                                                             Pos position, int depth) {
    if (depth > kMaxCopyDepth || position < 0) return nullptr;
    const Pos length = static_cast<Pos>(element.GetLength());
    if (position >= length) return nullptr;
    switch (element.GetElementType(position)) {
    case kElementBoolean:
        return std::make_unique<PDFStuffer::CPDFBool>(element.At(position) == 't');
    case kElementNumber:
        // The number keeps its source spelling. The search for the token's end starts after the
        // first character, which belongs to the slice in any case.
        return std::make_unique<PDFStuffer::CPDFDestValue>(
            Slice(element, position, TokenEnd(element, position + 1)));
    case kElementNull:
        return std::make_unique<PDFStuffer::CPDFDestValue>("null");
    case kElementName:
        // The slice starts one past the position, which drops the leading slash.
        return std::make_unique<PDFStuffer::CPDFName>(
            Slice(element, position + 1, TokenEnd(element, position + 1)));
    case kElementString:
        return CopyString(element, position);
    case kElementArray: {
        // The array is parsed from the bracket to the end of the element's text. Item positions
        // count from that bracket, so they go with array and not with element.
        CArray array(element.Text() + position, static_cast<size_t>(length - position));
        auto out = std::make_unique<PDFStuffer::CPDFArray>(false);
        const std::vector<Pos> items = ArrayItems(array);
        out->Reserve(items.size());
        for (Pos item : items) {
            // Numbers and names are held by the array itself, written as the objects below.
            const Pos itemLength = static_cast<Pos>(array.GetLength());
            // The type is read only for an item within bounds and within the depth limit. Other
            // items get type -1 and fall through to CopyAt, which applies the same limits and
            // returns null.
            const bool held = depth < kMaxCopyDepth && item >= 0 && item < itemLength;
            const int type = held ? array.GetElementType(item) : -1;
            if (type == kElementNumber) {
                out->AppendVerbatim(Slice(array, item, TokenEnd(array, item + 1)));
                continue;
            }
            if (type == kElementName) {
                out->AppendName(Slice(array, item + 1, TokenEnd(array, item + 1)));
                continue;
            }
            std::unique_ptr<PDFStuffer::CPDFObject> value = CopyAt(array, item, depth + 1);
            // One item that cannot be carried fails the whole array; skipping it would move the
            // later items to other indexes.
            if (!value) return nullptr;
            out->AppendOwned(std::move(value));
        }
        return out;
    }
    case kElementDictionary: {
        CDictionary dictionary(element.Text() + position, static_cast<size_t>(length - position));
        auto out = std::make_unique<PDFStuffer::CPDFDictionary>();
        const Pos entriesLength = static_cast<Pos>(dictionary.GetLength());
        const std::vector<CDictEntry> entries = DictionaryEntries(dictionary);
        out->Reserve(entries.size());
        for (const CDictEntry& entry : entries) {
            // Numbers, names, booleans and null are held in the pair, written as the objects
            // below.
            const Pos at = entry.value;
            const bool held = depth < kMaxCopyDepth && at >= 0 && at < entriesLength;
            const int type = held ? dictionary.GetElementType(at) : -1;
            const char* key = entry.name.c_str();
            // The continue statements in this switch go on to the next entry of the loop; only the
            // default case reaches the CopyAt call below it.
            switch (type) {
            case kElementNumber:
                out->AddVerbatim(key, Slice(dictionary, at, TokenEnd(dictionary, at + 1)));
                continue;
            case kElementName:
                out->AddName(key, Slice(dictionary, at + 1, TokenEnd(dictionary, at + 1)));
                continue;
            case kElementBoolean:
                out->AddBool(key, dictionary.At(at) == 't');
                continue;
            case kElementNull:
                out->AddLiteral(key, "null");
                continue;
            default:
                break;
            }
            std::unique_ptr<PDFStuffer::CPDFObject> value = CopyAt(dictionary, at, depth + 1);
            // One entry that fails drops the whole dictionary, unlike the entries of a stream
            // dictionary in CopyStream, which are dropped singly.
            if (!value) return nullptr;
            out->AddItem(key, std::move(value));
        }
        return out;
    }
    case kElementReference:
        return CopyReference(element, position, depth);
    default:
        return nullptr;
    }
}

// An object found by Find comes before one found by FindShared, also in a shared copy. Without the
// share flag the second table is not read, and a dictionary or array is copied in place.
std::unique_ptr<PDFStuffer::CPDFObject> CValueCopier::CopyReference(const CPDFSyntax& element,
                                                                    Pos position, int depth) {
    int number = 0;
    int generation = 0;
    if (!ReferenceNumbers(element, position, &number, &generation)) return nullptr;
    if (const PDFStuffer::CPDFObject* done = cache_.Find(number, generation))
        return std::make_unique<PDFStuffer::CPDFIndirectRef>(done);
    if (share_) {
        if (const PDFStuffer::CPDFObject* done = cache_.FindShared(number, generation))
            return std::make_unique<PDFStuffer::CPDFIndirectRef>(done);
    }
    const CPDFSyntax* object = source_.Objects().Find(number, generation);
    // Streams branch off before the guard below is made, because CopyStream enters the same key
    // itself. Entering it here first would make CopyStream take every new stream for a cycle and
    // refuse it.
    if (object && IsStreamObject(*object)) {
        const PDFStuffer::CPDFObject* stream = CopyStream(number, generation);
        if (!stream) return nullptr;
        return std::make_unique<PDFStuffer::CPDFIndirectRef>(stream);
    }
    // If object 5 is an array holding 5 0 R, copying a reference to it marks 5, the inner
    // reference finds the mark and gives null, and the array fails with it.
    CActiveGuard guard(cache_, number, generation);
    if (!guard.Entered()) return nullptr; // the value reaches itself
    CValueAt value = ResolveValue(element, position, source_);
    if (!value) return nullptr;
    const int savedNumber = holderNumber_;
    const int savedGeneration = holderGeneration_;
    // Strings inside the value belong to the object at the end of the reference chain, so its
    // numbers are the ones for decryption.
    holderNumber_ = value.number;
    holderGeneration_ = value.generation;
    // The reference takes a level of its own besides the one of the item that holds it: arrays
    // nested through references are at levels 0, 2, 4 and so on up to 32.
    std::unique_ptr<PDFStuffer::CPDFObject> out = CopyAt(*value.holder, value.position, depth + 1);
    holderNumber_ = savedNumber;
    holderGeneration_ = savedGeneration;
    // A shared copy makes the dictionary or array an output object of its own, once; numbers,
    // names and strings stay in place (a reference would be no shorter).
    if (!out || !share_ || (value.type != kElementDictionary && value.type != kElementArray))
        return out;
    const PDFStuffer::CPDFObject* registered = output_.Register(std::move(out));
    if (!registered) return nullptr;
    // The entry is made only once the copy is complete and registered. Until then the guard is
    // what stops a reference back to this object.
    cache_.AddShared(number, generation, registered);
    // Reached through a chain of references: the object at its end is the same value.
    if (value.number != number || value.generation != generation)
        cache_.AddShared(value.number, value.generation, registered);
    return std::make_unique<PDFStuffer::CPDFIndirectRef>(registered);
}

std::unique_ptr<PDFStuffer::CPDFObject> CValueCopier::CopyString(const CPDFSyntax& element,
                                                                 Pos position) {
    // Without encryption the string is taken over as written, delimiters and escapes included.
    const Pos end = ElementEnd(element, position);
    if (!source_.IsEncrypted())
        return std::make_unique<PDFStuffer::CPDFSourceString>(Slice(element, position, end));
    const bool hex = element.At(position) == '<';
    std::string text;
    std::unique_ptr<CReference> reference;
    std::string referenceText;
    // With no holder known, reference stays null and is passed on as such. referenceText is
    // declared outside this block so that its characters still exist when CopyBracketed runs.
    if (holderNumber_ >= 0) {
        referenceText =
            std::to_string(holderNumber_) + " " + std::to_string(holderGeneration_) + " R";
        reference = std::make_unique<CReference>(referenceText.c_str(), referenceText.size());
    }
    if (!source_.CopyBracketed(element, position, hex ? '<' : '(', hex ? '>' : ')', text,
                               reference.get()))
        return nullptr;
    return std::make_unique<PDFStuffer::CPDFSourceString>(text);
}

bool CValueCopier::DeclareFilters(const CFilterChain& chain,
                                  PDFStuffer::CPDFDictionary& dictionary) {
    // Both values are built in locals first, so the dictionary is untouched when the chain cannot
    // be declared.
    std::unique_ptr<PDFStuffer::CPDFObject> filter;
    std::unique_ptr<PDFStuffer::CPDFObject> parms;
    if (!DeclareFilters(chain, &filter, &parms)) return false;
    if (filter) dictionary.AddItem("Filter", std::move(filter));
    if (parms) dictionary.AddItem("DecodeParms", std::move(parms));
    return true;
}

bool CValueCopier::DeclareFilters(const CFilterChain& chain,
                                  std::unique_ptr<PDFStuffer::CPDFObject>* filter,
                                  std::unique_ptr<PDFStuffer::CPDFObject>* parms) {
    // An empty chain succeeds with both results null. On false, filter may already hold a value,
    // so callers have to test the result before using either.
    filter->reset();
    parms->reset();
    if (chain.names.empty()) return true;
    if (chain.names.size() == 1) {
        *filter = std::make_unique<PDFStuffer::CPDFName>(chain.names[0]);
    } else {
        auto names = std::make_unique<PDFStuffer::CPDFArray>(false);
        for (const std::string& name : chain.names)
            names->AppendOwned(std::make_unique<PDFStuffer::CPDFName>(name));
        *filter = std::move(names);
    }
    bool anyParms = false;
    for (const CValueAt& value : chain.parms)
        anyParms = anyParms || static_cast<bool>(value);
    if (!anyParms) return true;
    // A single filter is declared with a plain name, so its parameters are written as a plain
    // value too, not in an array.
    if (chain.names.size() == 1) {
        *parms = Copy(chain.parms[0]);
        return static_cast<bool>(*parms);
    }
    auto array = std::make_unique<PDFStuffer::CPDFArray>(false);
    for (const CValueAt& value : chain.parms) {
        // The null keeps parameters and filters matched by index: with two filters of which only
        // the second has parameters, the array is null followed by that dictionary.
        if (!value) {
            array->AppendOwned(std::make_unique<PDFStuffer::CPDFDestValue>("null"));
            continue;
        }
        std::unique_ptr<PDFStuffer::CPDFObject> one = Copy(value);
        if (!one) return false;
        array->AppendOwned(std::move(one));
    }
    *parms = std::move(array);
    return true;
}

// A failure is not remembered in the cache, so a later call for the same stream tries again and
// logs again.
const PDFStuffer::CPDFObject* CValueCopier::CopyStream(int number, int generation) {
    if (const PDFStuffer::CPDFObject* done = cache_.Find(number, generation)) return done;
    const CPDFSyntax* object = source_.Objects().Find(number, generation);
    if (!object || !IsStreamObject(*object)) return nullptr;
    // A stream whose own dictionary refers back to it is still carried: the inner call is refused
    // here, and only the entry with that reference is lost.
    CActiveGuard guard(cache_, number, generation);
    if (!guard.Entered()) return nullptr;
    CStream stream(object->Text(), object->Extent(), &source_, CStream::RawOnly{});
    const CDictionary& dictionary = *stream.Dictionary();
    const CFilterChain chain = ReadFilters(dictionary, source_);
    if (!chain.known) {
        LogErrorF("Stream %d %d: filter %s cannot be declared, the stream is left out", number,
                  generation, chain.unknown.c_str());
        return nullptr;
    }
    const int savedNumber = holderNumber_;
    const int savedGeneration = holderGeneration_;
    // The holder is set before DeclareFilters, since decode parameters can contain strings just as
    // the other entries can.
    holderNumber_ = number;
    holderGeneration_ = generation;
    auto out = std::make_unique<PDFStuffer::CPDFStream>();
    const char* data = nullptr;
    size_t size = 0;
    StreamRawData(stream, source_, &data, &size);
    // Stored data that does not decode is written as far as it decodes, compressed again.
    const bool decodes = StoredDataDecodes(chain, data, size);
    // The two branches fill the output differently: DeclareFilters writes only dictionary entries
    // and the stored bytes follow at the end, while WriteDecodedData is given the output stream
    // itself.
    bool good = decodes ? DeclareFilters(chain, out->Dictionary())
                        : WriteDecodedData(object->Text(), object->Extent(), source_, *out, false);
    if (!decodes)
        LogErrorF("Stream %d %d: its data does not decode%s", number, generation,
                  good ? " in full; kept what decodes" : ", the stream is left out");
    if (good) {
        for (const CDictEntry& entry : DictionaryEntries(dictionary)) {
            const std::string& key = entry.name;
            // These keys describe how the source stored the data. Filter and DecodeParms were
            // settled above for the output's own data; F, FFilter and FDecodeParms concern data in
            // an external file, and DL is a hint of the decoded length.
            if (key == "Length" || key == "Filter" || key == "DecodeParms" || key == "F" ||
                key == "FFilter" || key == "FDecodeParms" || key == "DL")
                continue;
            // Entries start at level 1, inside the stream dictionary. One that gives null is left
            // out and the stream goes on without it.
            std::unique_ptr<PDFStuffer::CPDFObject> value = CopyAt(dictionary, entry.value, 1);
            if (value) out->Dictionary().AddItem(key.c_str(), std::move(value));
        }
    }
    // The holder is put back before the test of good, so that the failing path restores it as
    // well.
    holderNumber_ = savedNumber;
    holderGeneration_ = savedGeneration;
    if (!good) return nullptr;
    // Stored bytes are added only when the source's filters were declared for them; otherwise they
    // would follow data that has already been written.
    if (decodes) out->AppendData(data, size);
    const PDFStuffer::CPDFObject* registered = output_.Register(std::move(out));
    cache_.Add(number, generation, registered);
    return registered;
}

} // namespace PDFParser
