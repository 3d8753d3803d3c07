// Gathering of stream data through arrays and references (kept apart from objects.cpp so that
// only its users link the stream decoders).
#include "Common/logger/errors.h"
#include "syntax/follow.h"
#include "syntax/objects.h"
#include "syntax/stream.h"

namespace PDFParser {

Pos CPDFSyntax::FillStream(Pos position, CStream& target, CPDFDocument* document) const {
    CFollowState state;
    return FillStreamImpl(position, target, document, state);
}

Pos CPDFSyntax::FillStreamImpl(Pos position, CStream& target, CPDFDocument* document,
                               CFollowState& state) const {
    if (!document) document = document_;
    Pos p = SkipWhite(position, static_cast<Pos>(length_), +1);
    if (p < 0) return 1;
    switch (GetElementType(p)) {
    case kElementArray: {
        CArray array(text_ + p, extent_ - static_cast<size_t>(p), true);
        array.SetDocument(document);
        if (!state.Enter(array.Text())) return static_cast<Pos>(array.GetLength());
        Pos q = array.NextElement(1);
        // Once the follows of this call are spent, every further reference would be refused
        // (and logged) one by one: the rest of the array is left.
        while (q >= 0 && state.follows < CFollowState::kMaxFollows) {
            // A damaged element loses only itself: the streams after it are still gathered.
            Pos used = 1;
            const int depth = state.depth;
            const size_t chain = state.chain.size();
            if (!ContainFault("A content stream of the array cannot be read",
                              [&] { used = array.FillStreamImpl(q, target, document, state); })) {
                state.depth = depth;
                state.chain.resize(chain);
            }
            q = array.NextElement(q + std::max<Pos>(used, 1));
        }
        if (q >= 0)
            LogErrorF("Stream array cut after %d followed references", CFollowState::kMaxFollows);
        state.Leave();
        return static_cast<Pos>(array.GetLength());
    }
    case kElementDictionary: {
        const size_t limit = extent_ - static_cast<size_t>(p);
        uint64_t offset = 0;
        if (CStream::ImageOffset(document, text_ + p, &offset)) {
            // A stream met before that would add nothing (no data, or data used before that
            // no longer fits in the budget, whether it is still held or has to be decoded
            // again) is not parsed again: a page may name it millions of times.
            const CDecodedStream* known = document->DecodedStreams().Peek(offset);
            if (known && known->parseLimit == limit) {
                const Pos length = std::max<Pos>(static_cast<Pos>(known->elementLength), 1);
                if (!known->released && (!known->data || known->length == 0)) return length;
                if (known->used && known->length > document->Budget().Remaining()) {
                    document->Budget().Take(known->length, "a stream used again");
                    return length;
                }
            }
        }
        CStream stream(text_ + p, limit, document);
        target.GatherFrom(stream, document ? &document->Budget() : nullptr);
        return std::max<Pos>(static_cast<Pos>(stream.GetLength()), 1);
    }
    case kElementReference: {
        const Pos used = FollowReference(*this, p, document, state, [&](const CPDFSyntax& object) {
            object.FillStreamImpl(0, target, document, state);
        });
        return std::max<Pos>(used, 1);
    }
    default:
        return 1;
    }
}

} // namespace PDFParser
