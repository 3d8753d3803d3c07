// libFuzzer target: element detection, element ends, dictionary and array construction, key
// search and the value readers over arbitrary file images.
#include <cstddef>
#include <cstdint>

#include "Common/logger/logger.h"
#include "fuzz/syntax_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Format errors are the normal case here; only faults matter.
    CLogStream::Instance().Disable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    syntaxfuzz::RunOne(data, size);
    return 0;
}
