// Object streams: after the object scan (and after decryption), every object stream is decoded
// into a buffer the document owns, its index is read, and its members join the object table.
//
// What a damaged object stream gives: a stream without endstream (a file cut short) is read to
// the next object header or the end of the file; data that stops decoding part way gives the
// members before the damage; a member whose offset lies outside the data, whose offset another
// member already has, or whose value does not parse is skipped with a log line; a missing or
// wrong /N reads the pairs there are, a missing or wrong /First takes the first member to start
// right after the index.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "reader/objstm.h"
#include "reader/pdffile.h"
#include "reader/values.h"
#include "syntax/filters.h"
#include "syntax/stream.h"

namespace PDFParser {

namespace {

// The walks over the object table give the image back after this many records.
constexpr size_t kRecordsPerGiveBack = 4096;
// The least number of members read from all object streams together.
constexpr size_t kMinMemberLimit = size_t(1) << 16;

// A window over bytes owned elsewhere, for the scanner's questions.
class CBytesView : public CPDFSyntax {
public:
    CBytesView(const char* text, size_t length) { SetWindow(text, length, length); }
};

// Whether the dictionary's own /Type is the name (a whole name, not a prefix).
bool HasOwnTypeName(const CPDFSyntax& dictionary, const char* name) {
    return ValueIsName(dictionary, OwnValuePos(dictionary, "Type"), name);
}

// Past white space and comments from i; length when nothing else follows.
size_t BlanksEnd(const char* data, size_t length, size_t i) {
    return static_cast<size_t>(SkipBlanks(data, static_cast<Pos>(i), static_cast<Pos>(length)));
}

// A decimal token at i: its value in *value, the position after it in *next. False when the
// token is not all digits or has more than maxDigits of them.
bool ReadToken(const char* data, size_t length, size_t i, size_t maxDigits, uint64_t* value,
               size_t* next) {
    int64_t v = 0;
    Pos after = 0;
    if (i >= length || !IsDigit(data[i]) ||
        !ScanInteger(data, static_cast<Pos>(i), static_cast<Pos>(length), &v, &after) ||
        static_cast<size_t>(after) - i > maxDigits)
        return false;
    const size_t j = static_cast<size_t>(after);
    // The token must end here: white space, a comment or the end of the index.
    if (j < length && !IsWhite(data[j]) && data[j] != '%') return false;
    *value = static_cast<uint64_t>(v);
    *next = j;
    return true;
}

} // namespace

std::vector<CObjectStreamEntry> ReadObjectStreamIndex(const char* data, size_t length,
                                                      long long count, size_t* end,
                                                      bool* complete) {
    std::vector<CObjectStreamEntry> entries;
    size_t after = 0;
    bool clean = true;
    size_t i = 0;
    while (count < 0 || static_cast<long long>(entries.size()) < count) {
        i = BlanksEnd(data, length, i);
        if (i >= length) {
            clean = count < 0;
            break;
        }
        uint64_t number = 0;
        uint64_t offset = 0;
        size_t next = 0;
        if (!ReadToken(data, length, i, 10, &number, &next) || number > INT32_MAX) {
            clean = false;
            break;
        }
        i = BlanksEnd(data, length, next);
        if (i >= length || !ReadToken(data, length, i, 18, &offset, &next)) {
            clean = false;
            break;
        }
        i = next;
        after = next;
        entries.push_back(CObjectStreamEntry{static_cast<int>(number), offset});
    }
    if (end) *end = after;
    if (complete) *complete = clean;
    return entries;
}

// One member on its way into the object table.
struct CPDFFile::CObjectStreamMember {
    int number = 0;
    size_t index = 0; // its place in the stream's index
    Pos position = 0; // of its object stream's dictionary in the image
    int streamNumber = 0;
    int streamGeneration = 0;
    const char* text = nullptr;
    size_t limit = 0;
    CSyntaxPtr object; // a name, array or dictionary; null for other values
};

const std::pair<uintptr_t, uintptr_t>* CPDFFile::ObjectStreamRange(uintptr_t address) const {
    // The last range that begins at or before the address.
    auto it = std::upper_bound(
        objectStreamRanges_.begin(), objectStreamRanges_.end(), address,
        [](uintptr_t a, const std::pair<uintptr_t, uintptr_t>& range) { return a < range.first; });
    if (it == objectStreamRanges_.begin()) return nullptr;
    --it;
    return address < it->second ? &*it : nullptr;
}

bool CPDFFile::InObjectStream(const CPDFSyntax& element) const {
    const char* text = element.Text();
    return text && ObjectStreamRange(reinterpret_cast<uintptr_t>(text)) != nullptr;
}

bool CPDFFile::LastsWithDocument(const char* text, size_t length) const {
    if (!text) return false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(text);
    const uintptr_t image = reinterpret_cast<uintptr_t>(Image());
    if (at >= image && at - image < size_) return length <= size_ - (at - image);
    const std::pair<uintptr_t, uintptr_t>* range = ObjectStreamRange(at);
    return range && length <= range->second - at;
}

const CPDFFile::CMemberValue* CPDFFile::MemberValue(int number, int generation) const {
    if (generation != 0) return nullptr;
    auto it = std::lower_bound(memberValues_.begin(), memberValues_.end(), number,
                               [](const CMemberValue& v, int n) { return v.number < n; });
    return it == memberValues_.end() || it->number != number ? nullptr : &*it;
}

bool CPDFFile::LatestIsMember(int number, int generation) {
    if (const CPDFSyntax* object = Objects().Find(number, generation))
        return InObjectStream(*object);
    const CMemberValue* value = MemberValue(number, generation);
    return value && HeaderValue(number, generation) < static_cast<Pos>(value->position);
}

bool CPDFFile::LatestValueText(int number, int generation, const char** text, size_t* limit) {
    const Pos header = HeaderValue(number, generation);
    const CMemberValue* value = MemberValue(number, generation);
    if (value && header < static_cast<Pos>(value->position)) {
        *text = value->text;
        *limit = value->limit;
        return true;
    }
    if (header < 0 || static_cast<uint64_t>(header) >= size_) return false;
    *text = Image() + header;
    *limit = static_cast<size_t>(size_ - static_cast<uint64_t>(header));
    return true;
}

bool CPDFFile::DecodeObjectStream(const CDictionary& container, int number, int generation,
                                  CDecodedObjectStream* out) {
    const Pos position = container.Offset();
    if (position < 0 || static_cast<uint64_t>(position) >= size_) return false;
    const char* text = Image() + position;
    const size_t limit = static_cast<size_t>(size_ - static_cast<uint64_t>(position));
    std::unique_ptr<CStream> stream;
    std::vector<char> patched;
    if (!ContainFaultQuietly([&] { stream = std::make_unique<CStream>(text, limit, this); }))
        stream.reset();
    if (!stream) {
        // No endstream within reach (a file cut short, or overwritten): the data runs to the
        // next object header or the end of the file, read as if endstream stood there.
        CBytesView view(text, limit);
        const Pos keyword =
            view.SkipWhite(static_cast<Pos>(container.GetLength()), static_cast<Pos>(limit), +1);
        if (keyword < 0 || view.GetElementType(keyword) != kElementStream) {
            LogErrorF("Object stream %d %d has no stream data; not read", number, generation);
            return false;
        }
        const Pos keywordAt = position + keyword;
        auto next =
            std::upper_bound(headers_.begin(), headers_.end(), keywordAt,
                             [](Pos at, const CHeader& header) { return at < header.position; });
        const Pos dataEnd = next != headers_.end() ? next->position : static_cast<Pos>(size_);
        patched.assign(text, Image() + dataEnd);
        static const char kEnd[] = "\nendstream\n";
        patched.insert(patched.end(), kEnd, kEnd + sizeof kEnd - 1);
        const bool read = ContainFaultThen(
            [&] {
                stream = std::make_unique<CStream>(patched.data(), patched.size(), this);
                LogInfoF("Object stream %d %d has no endstream; its data is read to offset %lld",
                         number, generation, static_cast<long long>(dataEnd));
            },
            [&](const char*) {
                LogErrorF("Object stream %d %d cannot be read", number, generation);
            });
        if (!read) return false;
    }
    if (!stream->DecodedData()) {
        LogErrorF("Object stream %d %d cannot be decoded", number, generation);
        return false;
    }
    if (!stream->DecodedCleanly())
        LogErrorF("Object stream %d %d is damaged or cut short; the members before the damage "
                  "are read",
                  number, generation);
    out->cut = !stream->DecodedCleanly();
    out->number = number;
    out->generation = generation;
    out->position = position;
    out->bytes.reserve(stream->DecodedLength() + 2);
    out->bytes.assign(stream->DecodedData(), stream->DecodedData() + stream->DecodedLength());
    out->bytes.push_back('\0'); // the terminator
    out->bytes.push_back('\0'); // and the spare byte
    return true;
}

void CPDFFile::ReadMembers(CDecodedObjectStream& data, const CDictionary& container,
                           std::vector<CObjectStreamMember>* members) {
    const char* bytes = data.bytes.data();
    size_t length = data.bytes.size() - 2;
    const int sn = data.number;
    const int sg = data.generation;

    // A non-negative integer of the dictionary: direct, or an indirect number; -1 otherwise.
    auto integer = [&](const char* key) -> long long {
        const Pos value = OwnValuePos(container, key);
        if (value < 0) return -1;
        const char* text = container.Text() + value;
        size_t limit = container.GetLength() - static_cast<size_t>(value);
        if (container.GetElementType(value) == kElementReference) {
            bool found = false;
            ContainFaultQuietly([&] {
                CReference reference(text, limit);
                found = reference.HasNumbers() &&
                        LatestValueText(reference.Number(), reference.Generation(), &text, &limit);
            });
            if (!found) return -1;
        }
        uint64_t v = 0;
        size_t next = 0;
        size_t n = 0;
        while (n < limit && IsDigit(text[n]))
            ++n;
        if (n == 0 || !ReadToken(text, n, 0, 18, &v, &next)) return -1;
        return static_cast<long long>(v);
    };

    const long long count = integer("N");
    long long first = integer("First");
    const bool firstKnown = first >= 0 && static_cast<uint64_t>(first) <= length;
    // Members cost far more memory than their text: their number is bounded (a hostile stream
    // of empty dictionaries would otherwise fill the memory from a few kilobytes of file).
    const size_t memberLimit = std::max(kMinMemberLimit, static_cast<size_t>(size_ / 16));
    const long long allowance =
        static_cast<long long>(memberLimit - std::min(memberLimit, members->size()));
    const bool capped = count < 0 || count > allowance;
    bool complete = false;
    size_t indexEnd = 0;
    std::vector<CObjectStreamEntry> entries =
        ReadObjectStreamIndex(bytes, firstKnown ? static_cast<size_t>(first) : length,
                              capped ? allowance : count, &indexEnd, &complete);
    if (capped && static_cast<long long>(entries.size()) == allowance)
        LogErrorF("Object streams hold more than %u members; the rest of object stream %d %d "
                  "is not read",
                  static_cast<unsigned>(memberLimit), sn, sg);
    if (!firstKnown) {
        first = static_cast<long long>(BlanksEnd(bytes, length, indexEnd));
        LogErrorF("Object stream %d %d: /First is missing or outside its data; the members are "
                  "taken to begin at %lld",
                  sn, sg, first);
    }
    if (count < 0)
        LogErrorF("Object stream %d %d: /N is missing; %u index pairs read", sn, sg,
                  static_cast<unsigned>(entries.size()));
    else if (!complete && !capped)
        LogErrorF("Object stream %d %d: %u of its %lld index pairs could be read", sn, sg,
                  static_cast<unsigned>(entries.size()), count);

    // The index is read: the data keeps the members' texts only, which every member and every
    // later read of a member's value look into for as long as the document lasts.
    if (first > 0) {
        std::vector<char> texts(data.bytes.begin() + static_cast<ptrdiff_t>(first),
                                data.bytes.end());
        data.bytes.swap(texts);
        bytes = data.bytes.data();
        length -= static_cast<size_t>(first);
    }

    // Members by where they begin: each one's text ends where the next begins, so a damaged
    // member cannot swallow the others and every byte is parsed once.
    std::map<size_t, size_t> starts; // start -> index entry
    for (size_t i = 0; i < entries.size(); ++i) {
        const CObjectStreamEntry& e = entries[i];
        if (e.offset >= length) {
            LogErrorF("Object %d in object stream %d %d: offset %llu lies outside its data; "
                      "skipped",
                      e.number, sn, sg, static_cast<unsigned long long>(e.offset));
            continue;
        }
        if (e.number == sn && sg == 0) {
            LogErrorF("Object stream %d %d lists itself as a member; skipped", sn, sg);
            continue;
        }
        auto placed = starts.emplace(static_cast<size_t>(e.offset), i);
        if (!placed.second)
            LogErrorF("Object %d in object stream %d %d has the offset of object %d; skipped",
                      e.number, sn, sg, entries[placed.first->second].number);
    }

    for (auto it = starts.begin(); it != starts.end(); ++it) {
        const CObjectStreamEntry& e = entries[it->second];
        auto following = std::next(it);
        const size_t start = it->first;
        const size_t bound = following != starts.end() ? following->first : length;
        CBytesView view(bytes + start, bound - start);
        // Comments count as white space before a member (QDF files put one before each).
        const size_t skipped = BlanksEnd(bytes + start, bound - start, 0);
        const Pos at = skipped < bound - start ? static_cast<Pos>(skipped) : -1;
        if (at < 0) {
            LogErrorF("Object %d in object stream %d %d is empty; skipped", e.number, sn, sg);
            continue;
        }
        const char* text = bytes + start + at;
        const size_t available = bound - start - static_cast<size_t>(at);
        const int type = view.GetElementType(at);
        CSyntaxPtr object;
        CElementPool& pool = ElementPool();
        const bool read = ContainFaultThen(
            [&] {
                switch (type) {
                case kElementName:
                    object = pool.Make<CName>(text, available);
                    break;
                // Each member is walked once; it reads no further than its own text.
                case kElementArray:
                    object = pool.Make<CArray>(text, available, 0, true);
                    break;
                case kElementDictionary: {
                    if (!data.cut || following != starts.end()) {
                        object = pool.Make<CDictionary>(text, available, 0);
                        break;
                    }
                    // The last member of data that stops short.
                    if (ContainFaultQuietly(
                            [&] { object = pool.Make<CDictionary>(text, available, 0); }))
                        break;
                    // Cut where the data stops: its whole entries.
                    object = CDictionary::FromWholeEntries(text, available);
                    if (object) {
                        LogInfoF("Object %d in object stream %d %d is cut short; the whole "
                                 "entries of its dictionary are kept",
                                 e.number, sn, sg);
                        break;
                    }
                    // Not one whole entry: the fault is raised (and contained) as it stands.
                    object = pool.Make<CDictionary>(text, available, 0);
                    break;
                }
                default:
                    LogDebugF("Unknown objtype found: %u", static_cast<unsigned>(type));
                    break;
                }
            },
            [&](const char*) {
                LogErrorF("Object %d in object stream %d %d cannot be read; skipped", e.number, sn,
                          sg);
            });
        if (!read) continue;
        if (object) {
            object->SetOffset(data.position);
            object->SetDocument(this);
            LogInfoF("Found object Type=%u, ID=%08d, Gen=0x%08x in object stream %d %d",
                     static_cast<unsigned>(type), e.number, 0u, sn, sg);
        }
        CObjectStreamMember member;
        member.number = e.number;
        member.index = it->second;
        member.position = data.position;
        member.streamNumber = sn;
        member.streamGeneration = sg;
        member.text = text;
        member.limit = available;
        member.object = std::move(object);
        members->push_back(std::move(member));
    }
}

void CPDFFile::MergeMembers(std::vector<CObjectStreamMember>& members) {
    // Every definition with where it counts as defined: a direct object at its value, a member
    // at its stream's dictionary and, within a stream, in the order of the index.
    struct CDefinition {
        Pos position;
        size_t order; // 0 for a direct object, 1 + the index place for a member
        int number;
        int generation;
        CSyntaxPtr object;
        int streamNumber; // -1 for a direct object
        int streamGeneration;
    };
    auto later = [](const CDefinition& a, const CDefinition& b) {
        return a.position != b.position ? a.position > b.position : a.order > b.order;
    };
    auto where = [](const CDefinition& d) {
        char text[96];
        if (d.streamNumber < 0)
            std::snprintf(text, sizeof text, "at offset %lld", static_cast<long long>(d.position));
        else
            std::snprintf(text, sizeof text, "in object stream %d %d", d.streamNumber,
                          d.streamGeneration);
        return std::string(text);
    };

    std::vector<CDefinition> all;
    for (CObjectRecord& r : Objects().TakeRecords()) {
        const Pos position = r.object->Offset();
        all.push_back(CDefinition{position, 0, r.number, r.generation, std::move(r.object), -1, 0});
    }
    // The latest member of each number: the one at the latest stream and, within it, the
    // latest index place (the first read of equal ones).
    const size_t held = memberValues_.size();
    memberValues_.reserve(held + members.size());
    for (const CObjectStreamMember& m : members) {
        const size_t limit = std::min<size_t>(m.limit, 0xffffffffu); // a narrower view only
        memberValues_.push_back(CMemberValue{m.text, static_cast<uint32_t>(limit),
                                             static_cast<uint32_t>(m.position),
                                             static_cast<uint32_t>(m.index), m.number});
    }
    auto earlier = [](const CMemberValue& a, const CMemberValue& b) {
        if (a.number != b.number) return a.number < b.number;
        return a.position != b.position ? a.position < b.position : a.order < b.order;
    };
    std::stable_sort(memberValues_.begin(), memberValues_.end(), earlier);
    size_t kept = 0;
    for (size_t i = 0; i < memberValues_.size();) {
        size_t end = i + 1;
        while (end < memberValues_.size() && memberValues_[end].number == memberValues_[i].number)
            ++end;
        // The first of the run's latest (position, order).
        size_t latest = end - 1;
        while (latest > i && !earlier(memberValues_[latest - 1], memberValues_[latest]))
            --latest;
        memberValues_[kept++] = memberValues_[latest];
        i = end;
    }
    memberValues_.resize(kept);
    memberValues_.shrink_to_fit();
    for (CObjectStreamMember& m : members) {
        if (!m.object) continue;
        ++objectStreamMembers_;
        all.push_back(CDefinition{m.position, 1 + m.index, m.number, 0, std::move(m.object),
                                  m.streamNumber, m.streamGeneration});
    }
    // The latest definition of each pair is kept; the others are logged.
    std::unordered_map<uint64_t, size_t> winner;
    winner.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const CDefinition& d = all[i];
        const uint64_t key = ObjectIdKey(d.number, d.generation);
        auto it = winner.find(key);
        if (it == winner.end()) {
            winner.emplace(key, i);
            continue;
        }
        CDefinition& held = all[it->second];
        const bool replaces = later(d, held);
        const CDefinition& old = replaces ? held : d;
        const CDefinition& kept = replaces ? d : held;
        LogInfoF("Object ID=%d Gen=%d %s is replaced by its definition %s", d.number, d.generation,
                 where(old).c_str(), where(kept).c_str());
        if (replaces) it->second = i;
    }
    std::vector<size_t> order(all.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return later(all[b], all[a]); });
    Objects().Reserve(winner.size()); // one record for each pair
    for (size_t i : order) {
        CDefinition& d = all[i];
        if (winner[ObjectIdKey(d.number, d.generation)] == i)
            Objects().Add(d.number, d.generation, std::move(d.object));
        else
            supersededObjects_.push_back(std::move(d.object));
    }
}

void CPDFFile::ChooseCatalog() {
    std::vector<CDictionary*> catalogs;
    for (size_t i = 0; i < Objects().Size(); ++i) {
        if (i % kRecordsPerGiveBack == kRecordsPerGiveBack - 1) GiveBackImage();
        CPDFSyntax* object = Objects().At(i).object.get();
        if (object->Type() != kElementDictionary) continue;
        ContainFault("CPDFFile::FindFileObjects traps", [&] {
            if (HasOwnTypeName(*object, "/Catalog"))
                catalogs.push_back(static_cast<CDictionary*>(object));
        });
    }
    catalogCount_ = catalogs.size();
    catalog_ = catalogs.empty() ? nullptr : catalogs.back();
    if (catalog_ && InObjectStream(*catalog_))
        LogInfo("CPDFFile::ReadObjectStreams: catalog was founded in an object stream");
    if (catalogs.size() > 1)
        LogInfoF("%u catalogs found; the latest, at offset %lld, is used",
                 static_cast<unsigned>(catalogs.size()),
                 static_cast<long long>(catalog_->Offset()));
}

void CPDFFile::ReadObjectStreams() {
    if (objectStreamsRead_) return;
    // Encrypted object streams are read once they have been decrypted.
    if (encrypted_ && !streamsPrepared_) return;
    objectStreamsRead_ = true;
    LogInfo("S: PDFParser::CPDFFile::ReadObjectStreams()");

    // The object streams: the scan's dictionaries of /Type /ObjStm, and the streams their
    // /Extends chains name (whatever their /Type says). Each chain is followed until it turns
    // back on itself or reaches a stream whose chain was followed already.
    struct CContainer {
        CDictionary* dictionary;
        int number;
        int generation;
    };
    std::vector<CContainer> containers;
    std::unordered_set<const CPDFSyntax*> chosen;
    auto inImage = [this](const CPDFSyntax& element) {
        std::less<const char*> before;
        return element.Text() && !before(element.Text(), Image()) &&
               before(element.Text(), Image() + size_);
    };
    // The scan counted the dictionaries whose own /Type begins with /ObjStm: when it found
    // none, none is here (the table holds a part of what it found) and the table is not walked
    // again. Decryption rewrites stream data in place, so an encrypted document is walked.
    const size_t candidates = objectStreams_ != 0 || encrypted_ ? Objects().Size() : 0;
    for (size_t i = 0; i < candidates; ++i) {
        // The walk reads every dictionary of the image: what it read goes back now and then.
        if (i % kRecordsPerGiveBack == kRecordsPerGiveBack - 1) GiveBackImage();
        const CObjectRecord& r = Objects().At(i);
        if (r.object->Type() != kElementDictionary || !inImage(*r.object)) continue;
        if (!HasOwnTypeName(*r.object, "/ObjStm")) continue;
        auto* dictionary = static_cast<CDictionary*>(r.object.get());
        chosen.insert(dictionary);
        containers.push_back(CContainer{dictionary, r.number, r.generation});
    }
    std::unordered_set<const CPDFSyntax*> walked;
    for (size_t c = 0; c < containers.size(); ++c) {
        const CContainer start = containers[c];
        std::unordered_set<const CPDFSyntax*> chain{start.dictionary};
        const CDictionary* at = start.dictionary;
        while (walked.insert(at).second) {
            const Pos extends = OwnValuePos(*at, "Extends");
            if (extends < 0) break;
            CDictionary* target = ResolveDictionary(*at, extends);
            if (!target || !inImage(*target)) {
                LogErrorF("The /Extends of object stream %d %d names no object stream",
                          start.number, start.generation);
                break;
            }
            if (!chain.insert(target).second) {
                LogErrorF("The /Extends chain of object stream %d %d turns back on itself",
                          start.number, start.generation);
                break;
            }
            if (chosen.insert(target).second) {
                int number = -1;
                int generation = 0;
                target->SelfId(&number, &generation);
                LogInfoF("Object %d %d, named by an /Extends, is read as an object stream", number,
                         generation);
                containers.push_back(CContainer{target, number, generation});
            }
            at = target;
        }
    }
    std::sort(containers.begin(), containers.end(), [](const CContainer& a, const CContainer& b) {
        return a.dictionary->Offset() < b.dictionary->Offset();
    });

    // Decoded data beyond the filters' own output limit is not read: a few streams that
    // inflate hugely must not exhaust memory.
    const size_t budget = PDFFilter::OutputLimitFor(static_cast<size_t>(size_));
    size_t used = 0;
    std::vector<CObjectStreamMember> members;
    Pos givenBack = 0; // the streams are taken in file order: the image behind them goes back
    for (const CContainer& c : containers) {
        if (control::CancelRequested()) break;
        if (c.dictionary->Offset() - givenBack >= kSearchGiveBack) {
            GiveBackImage();
            givenBack = c.dictionary->Offset();
        }
        auto data = std::make_unique<CDecodedObjectStream>();
        bool decoded = false;
        ContainFaultThen(
            [&] {
                decoded = DecodeObjectStream(*c.dictionary, c.number, c.generation, data.get());
            },
            [&](const char*) {
                LogErrorF("Object stream %d %d cannot be read", c.number, c.generation);
            });
        if (!decoded) continue;
        if (data->bytes.size() > budget - std::min(used, budget)) {
            LogErrorF("Object streams decode to more than %llu bytes; object stream %d %d and "
                      "the ones after it are not read",
                      static_cast<unsigned long long>(budget), c.number, c.generation);
            break;
        }
        used += data->bytes.size();
        ContainFaultThen([&] { ReadMembers(*data, *c.dictionary, &members); },
                         [&](const char*) {
                             LogErrorF("Object stream %d %d traps; the members read so far are "
                                       "kept",
                                       c.number, c.generation);
                         });
        objectStreamData_.push_back(std::move(data));
    }
    objectStreamRanges_.reserve(objectStreamData_.size());
    for (const auto& data : objectStreamData_) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(data->bytes.data());
        objectStreamRanges_.emplace_back(begin, begin + data->bytes.size());
    }
    std::sort(objectStreamRanges_.begin(), objectStreamRanges_.end());

    if (!members.empty()) {
        MergeMembers(members);
        ChooseCatalog();
    }
    LogInfoF("%u objects read from %u object streams", static_cast<unsigned>(objectStreamMembers_),
             static_cast<unsigned>(objectStreamData_.size()));
    LogInfo("F: PDFParser::CPDFFile::ReadObjectStreams()");
}

} // namespace PDFParser
