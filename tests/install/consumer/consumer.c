/* A program built against an installed docmend, as its users build one: linked with the
   library at build time (CMake's docmend::docmend or pkg-config's flags), no dlopen.

     consumer SOURCE OUTPUT_DIR LOG

   Recovers SOURCE into OUTPUT_DIR with LOG as the log. Prints "status N" and the number of
   pass texts; exits 0 when the file was recovered and every callback was called. */
#include <stdio.h>
#include <string.h>

#include "docmend.h"

static int passes = 0;
static int lastPercent = -1;

static void DOCMEND_CALL OnText(const char* text, int userData) {
    if (userData == 7 && strncmp(text, "Pass ", 5) == 0) ++passes;
}

static void DOCMEND_CALL OnPercent(const char* text, int percent, int userData) {
    (void)text;
    if (userData == 7) lastPercent = percent;
}

int main(int argc, char** argv) {
    char flag = 0;
    int status;
    if (argc != 4) {
        fprintf(stderr, "usage: consumer SOURCE OUTPUT_DIR LOG\n");
        return 2;
    }
    if (isEnvReady() != 0 || SetBreakFlag(&flag) != &flag) {
        fprintf(stderr, "consumer: unexpected answer from isEnvReady or SetBreakFlag\n");
        return 1;
    }
    status = FileRecover(argv[1], argv[2], "", OnText, OnPercent, 7, argv[3]);
    printf("status %d passes %d percent %d\n", status, passes, lastPercent);
    return (status == 0 || status == -26) && passes == 4 && lastPercent == 100 ? 0 : 1;
}
