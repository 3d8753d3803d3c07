// Pass 4: the parsed source becomes the output file.
#pragma once

#include <cstdint>
#include <string>

#include "rebuild/documents.h"

namespace PDFParser {

// Writes the output file at outputPath from the parsed source (passes 2 and 3 done). True when
// the file was written; the source's page descriptors then are cleared. A cancelled or failed
// pass leaves no file, and an existing file at outputPath is never replaced.
bool WriteParsedFile(SourceDocument& source, const char* outputPath);

// What pass 4 wrote: the name the file got, or the system error code of a failed write (0 for
// a failure of another kind).
struct CWriteResult {
    bool written = false;
    std::string path;
    uint32_t systemError = 0;
    // What was saved and lost, whether or not the file was written.
    PDFStuffer::CRecoveryReport report;
};

// Pass 4 into the target's first free name, as WriteParsedFile otherwise.
CWriteResult WriteRecovered(SourceDocument& source, PDFStuffer::COutputTarget target);

// The progress report of pass 4 uses one call counter for the whole process: the hook is
// called for the first page of the first recovery and then for every 30th page that any
// recovery converts. PageProgressCalls is the number of pages that pass 4 has started since the
// library was loaded; the hook is called when it is a multiple of 30 before it is counted up.
unsigned PageProgressCalls();
// Moves the counter, for test hosts that need a report at a given page.
void SetPageProgressCalls(unsigned calls);

} // namespace PDFParser
