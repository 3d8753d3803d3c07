/*
 * Compares the length that the first object's /L entry declares with the real image length,
 * reading the number with its own overflow-checked digit parser; each test that does not hold
 * leaves the answer false.
 */
#include "reader/linearized.h"

#include <cstdint>
#include <exception>
#include <new>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"

namespace PDFParser {

namespace {

// The decimal digits at the position as an unsigned value; false without digits or when the
// value does not fit.
bool ReadCount(const CPDFSyntax& element, Pos position, uint64_t* value) {
    if (position < 0) return false;
    uint64_t v = 0;
    Pos p = position;
    while (element.At(p) >= '0' && element.At(p) <= '9' &&
           static_cast<uint64_t>(p) < element.GetLength()) {
        const unsigned digit = element.At(p) - '0';
        // Tested before multiplying, so v never wraps: after 1844674407370955161 a digit 5 gives
        // exactly UINT64_MAX and passes, while a 6 lowers the bound to 1844674407370955160 and is
        // refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
        ++p;
    }
    // Without a digit *value stays untouched, as on overflow, so the caller's initial value
    // survives every failure.
    if (p == position) return false;
    *value = v;
    return true;
}

} // namespace

bool IsLinearized(CPDFDocument& document) {
    LogInfo("S: PDFParser::CPDFFile::GetIsLinearized()");
    bool linearized = false;
    const bool read = ContainFault(
        "T: exception in PDFParser::CPDFFile::GetIsLinearized()",
        [&] {
            const CPDFSyntax* first = document.GetObjectAt(0);
            if (first) {
                LogDebug("found first object, checking if it is a dictionary");
                if (dynamic_cast<const CDictionary*>(first)) {
                    LogDebug("it is a dictionary, checking for /Linearized inside it");
                    if (first->IsKeyValue("/Linearized", "1")) {
                        LogInfo("Checking file length...");
                        uint64_t length = 0;
                        // Equality is required because an incremental update appends bytes but
                        // leaves /L alone: with /L 5000 and an image of 5600 bytes the test fails.
                        // A missing or unreadable /L takes the same branch and logs the same
                        // mismatch.
                        if (ReadCount(*first, first->ValuePos("/L"), &length) &&
                            length == document.GetLength()) {
                            LogInfo("Size is OK. File is linearized");
                            linearized = true;
                        } else {
                            LogInfo("Size mismatch. File is simple incremental file");
                        }
                    } else {
                        LogInfo("File is NOT linearized");
                    }
                } else {
                    LogInfo("first object is NOT a dictionary, file is NOT linearized");
                }
            }
        },
        kLogInfo);
    if (!read) linearized = false;
    LogInfo("F: PDFParser::CPDFFile::GetIsLinearized()");
    return linearized;
}

} // namespace PDFParser
