// Compression of output streams on worker threads. Each stream is packed on its own (see
// CPDFStream::Pack), so the bytes of the written file do not depend on how many threads do it
// or in which order they finish.
#pragma once

#include <cstddef>
#include <vector>

#include "stuffer/pdfobject.h"

namespace PDFStuffer {

// The worker threads a setting of `threads` gives: one per core for 0, never more than `work`
// items, at least 1.
unsigned PackingThreads(unsigned threads, size_t work);

// Packs every stream on up to `threads` threads (0: one per core), the calling thread among
// them; a cancelled recovery stops handing out streams. Returns how many streams could not be
// packed (their data stays unpacked).
size_t PackStreams(const std::vector<CPDFStream*>& streams, unsigned threads);

} // namespace PDFStuffer
