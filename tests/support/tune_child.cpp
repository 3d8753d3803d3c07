// A child for the allocator test: writes "start" to standard error each time it starts, then
// lets the platform tune the allocator (which may start it again), then writes its arguments
// after the first, one a line between brackets, and the GLIBC_TUNABLES it runs with to
// standard output.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

int main(int argc, char** argv) {
    std::fprintf(stderr, "start\n");
    platform::TuneAllocator(argv);
    for (int i = 1; i < argc; ++i)
        std::printf("[%s]\n", argv[i]);
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("tunables=%s\n", tunables ? tunables : "");
    return 0;
}
