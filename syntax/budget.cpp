#include "syntax/budget.h"

#include "Common/logger/logger.h"
#include "Common/logger/settings.h"

namespace PDFParser {

namespace {

// Drops past this many are counted but not logged one by one.
constexpr size_t kLoggedRefusals = 16;

} // namespace

CDecodeBudget::CDecodeBudget() : limit_(settings::DecodeBudget(0)) {}

bool CDecodeBudget::Take(uint64_t bytes, const char* what) {
    if (bytes <= Remaining()) {
        used_ += bytes;
        return true;
    }
    LogRefusal(what, bytes);
    return false;
}

void CDecodeBudget::Refuse(const char* what) {
    LogRefusal(what, 0);
}

void CDecodeBudget::LogRefusal(const char* what, uint64_t bytes) {
    ++refusals_;
    if (refusals_ > kLoggedRefusals) return;
    const unsigned long long limit = limit_;
    if (bytes > 0)
        LogErrorF("Decode budget of %llu bytes spent: %s (%llu bytes) dropped", limit, what,
                  static_cast<unsigned long long>(bytes));
    else
        LogErrorF("Decode budget of %llu bytes spent: %s dropped", limit, what);
    if (refusals_ == kLoggedRefusals) LogError("Decode budget: further drops are not logged");
}

std::shared_ptr<CDecodedStream> CDecodedStreamCache::Find(uint64_t offset, Pos rawStart,
                                                          size_t rawLength) {
    auto it = streams_.find(offset);
    if (it == streams_.end() || it->second->rawStart != rawStart ||
        it->second->rawLength != rawLength)
        return nullptr;
    ++shared_;
    return it->second;
}

const CDecodedStream* CDecodedStreamCache::Peek(uint64_t offset) const {
    auto it = streams_.find(offset);
    return it == streams_.end() ? nullptr : it->second.get();
}

void CDecodedStreamCache::Keep(uint64_t offset, std::shared_ptr<CDecodedStream> stream) {
    if (!stream) return;
    ++decoded_;
    streams_[offset] = std::move(stream);
}

} // namespace PDFParser
