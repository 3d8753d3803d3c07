// Pass 4 is CPDFFile::WriteParsedFile (declared with the reading-side document). Its progress
// report uses one call counter for the whole process: the hook is called for the first page
// of the first recovery and then for every 30th page that any recovery converts.
#pragma once

namespace PDFParser {

// The number of pages that pass 4 has started since the library was loaded; the hook is
// called when it is a multiple of 30 before it is counted up.
unsigned PageProgressCalls();
// Moves the counter, for test hosts that need a report at a given page.
void SetPageProgressCalls(unsigned calls);

} // namespace PDFParser
