// A child for the process tests: writes each argument after the first, one a line between
// brackets, to standard output, the count to standard error, and exits with the first argument
// as its status.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    for (int i = 2; i < argc; ++i)
        std::printf("[%s]\n", argv[i]);
    std::fprintf(stderr, "%d\n", argc > 2 ? argc - 2 : 0);
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
