/* A minimal host program in C: loads the docmend library at run time, as a host application
   does, and checks the exported interface.

     c_host LIBRARY WORKDIR [quiet]

   WORKDIR is created when missing; the log and output go there. With "quiet", a settings file
   that sets LogLevel=error is in effect (DOCMEND_SETTINGS), so INFO lines must be missing from
   the log. Exits 0 when every check passes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
/* The result is not checked where this is used, since making a folder also fails when it is
   already there. */
#define MAKE_FOLDER(p) _mkdir(p)
static void* OpenLibrary(const char* path) {
    return (void*)LoadLibraryA(path);
}
static void* Entry(void* lib, const char* name) {
    return (void*)GetProcAddress((HMODULE)lib, name);
}
#else
#include <dlfcn.h>
#include <sys/stat.h>
#define MAKE_FOLDER(p) mkdir(p, 0700)
static void* OpenLibrary(const char* path) {
    /* RTLD_NOW resolves the library's undefined functions at load, so a missing dependency fails
       here and not in the middle of a later call. RTLD_LOCAL keeps its symbols out of the global
       scope, which leaves Entry as the way to reach them. */
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
static void* Entry(void* lib, const char* name) {
    return dlsym(lib, name);
}
#endif

#include "docmend.h"

/* These types must match the exported functions in parameters and calling convention. Entry
   returns an untyped pointer that is cast to them, so the compiler cannot notice a mismatch. */
typedef int(DOCMEND_CALL* FileRecoverFn)(const char*, const char*, const char*, DocmendTextProgress,
                                         DocmendPercentProgress, int, const char*);
typedef char*(DOCMEND_CALL* SetBreakFlagFn)(char*);
typedef int(DOCMEND_CALL* IsEnvReadyFn)(void);

static int failures = 0;
static char texts[16][64];
static int textCount = 0;
static int percentCount = 0;
static int lastUserData = 0;

/* A failed check is counted and the run goes on, so one run can report several failures; main
   turns the count into the exit code. The do/while makes the macro a single statement. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "c_host: check failed at line %d: %s\n", __LINE__, #cond);             \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static void DOCMEND_CALL OnText(const char* text, int userData) {
    /* Only the first 16 texts are kept, but textCount goes on counting, so a check on it still
       sees surplus calls. */
    if (textCount < 16) {
        strncpy(texts[textCount], text, sizeof texts[0] - 1);
        /* strncpy writes no terminator when the text has 63 characters or more, so the last byte
           is set by hand. */
        texts[textCount][sizeof texts[0] - 1] = 0;
    }
    ++textCount;
    lastUserData = userData;
}

static void DOCMEND_CALL OnPercent(const char* text, int percent, int userData) {
    (void)text;
    (void)percent;
    ++percentCount;
    lastUserData = userData;
}

/* Returns the file as a zero-terminated string that the caller frees, or NULL when it cannot be
   opened or read in full. The terminator is the extra zeroed byte from calloc, so an empty file
   gives "" and not NULL. */
static char* ReadWhole(const char* path) {
    FILE* f = fopen(path, "rb");
    char* data;
    long n;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fseek(f, 0, SEEK_SET);
    data = (char*)calloc((size_t)n + 1, 1);
    if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
        free(data);
        data = NULL;
    }
    fclose(f);
    return data;
}

int main(int argc, char** argv) {
    void* lib;
    FileRecoverFn recover;
    SetBreakFlagFn setBreakFlag;
    IsEnvReadyFn isEnvReady;
    char flag = 0;
    char logPath[1024];
    char missing[1024];
    char* log;
    /* The word only selects which log contents are expected below; the settings file itself must
       already be in effect through the environment. */
    int quiet = argc > 3 && strcmp(argv[3], "quiet") == 0;
    int rc;

    if (argc < 3) {
        fprintf(stderr, "usage: c_host LIBRARY WORKDIR [quiet]\n");
        return 2;
    }
    MAKE_FOLDER(argv[2]);
    snprintf(logPath, sizeof logPath, "%s/host.log", argv[2]);
    snprintf(missing, sizeof missing, "%s/missing.pdf", argv[2]);
    /* A log left by an earlier run could satisfy or spoil the checks on its text. */
    remove(logPath);

    lib = OpenLibrary(argv[1]);
    if (!lib) {
        fprintf(stderr, "c_host: cannot load %s\n", argv[1]);
        return 1;
    }
    recover = (FileRecoverFn)Entry(lib, "FileRecover");
    setBreakFlag = (SetBreakFlagFn)Entry(lib, "SetBreakFlag");
    isEnvReady = (IsEnvReadyFn)Entry(lib, "isEnvReady");
    CHECK(recover && setBreakFlag && isEnvReady);
    /* CHECK only counts the failure, and calling through a null pointer would crash, so the run
       has to stop here. */
    if (!recover || !setBreakFlag || !isEnvReady) return 1;

    CHECK(isEnvReady() == 0);
    /* The call hands back the pointer it was given. The flag stays 0 throughout, so it requests no
       cancel, and it lives in main's frame, which outlasts the recovery. */
    CHECK(setBreakFlag(&flag) == &flag);

    /* Nothing here creates missing.pdf, so the run is expected to end while opening it: one pass
       text, no percent call. The 42 is an arbitrary value that must come back through the
       callback. */
    rc = recover(missing, argv[2], "", OnText, OnPercent, 42, logPath);
    CHECK(rc == -4);
    CHECK(textCount == 1);
    CHECK(strcmp(texts[0], "Pass 1: opening file...") == 0);
    CHECK(percentCount == 0);
    CHECK(lastUserData == 42);

    log = ReadWhole(logPath);
    CHECK(log != NULL);
    if (log) {
        if (quiet) {
            /* Only ERROR lines and above: no header, no INFO trace. */
            CHECK(strstr(log, "LOGGER MACHINE INFO") == NULL);
            CHECK(strstr(log, "S: FileRecover()") == NULL);
            /* The two checks before this one would also pass on an empty log; this line shows that
               errors were still written. */
            CHECK(strstr(log, "CPDFFile constructor fails to delete object") != NULL);
        } else {
            /* The named log starts with the temporary log: its machine-info header. */
            CHECK(strncmp(log, "  INFO ", 7) == 0);
            CHECK(strstr(log, "============== LOGGER MACHINE INFO =================") != NULL);
            CHECK(strstr(log, "  INFO  | S: FileRecover() \n") != NULL ||
                  strstr(log, " | S: FileRecover() \n") != NULL);
            CHECK(strstr(log, " | Filename: ") != NULL);
            CHECK(strstr(log, "missing.pdf \n") != NULL);
            /* The start of the call is traced, but a run that fails at opening must leave no
               closing line with a return code. */
            CHECK(strstr(log, " | F: FileRecover(), retcode=") == NULL);
        }
        free(log);
    }

    if (failures == 0) printf("c_host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
