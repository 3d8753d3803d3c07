// libFuzzer target: stream parsing, the decoders and the content check over a file image.
#include <cstddef>
#include <cstdint>

#include "Common/logger/logger.h"
#include "fuzz/stream_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Format errors are the normal case here; only faults matter.
    CLogStream::Instance().Disable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    streamfuzz::RunOne(data, size);
    return 0;
}
