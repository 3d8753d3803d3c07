/* docmend: recovers damaged PDF files.
 *
 * A host loads the library and calls FileRecover once per file. The call runs four passes
 * (open, parse, recover, write), reports each pass's text through the text callback and its
 * progress through the percent callback, and writes a new PDF 1.4 file named
 * "Recovered <name> DD-MM-YYYY HH.MM.SS.pdf" into the output folder.
 *
 * Status codes: 0 written; -26 written, the document uses a composite (Type0) font;
 * -2 internal failure; -3 not a recoverable PDF (no object, no catalog or page tree);
 * -4 the source cannot be opened; -5 the output could not be written, or the call was
 * cancelled while writing; -10 wrong password; -20 not enough free disk space;
 * -1000 cancelled; 5 source of 4 GiB or more; 7 no memory for the source; other positive
 * values: the document uses the public-key security handler, which is not supported.
 *
 * Calls are serialized: the library keeps process-wide state (log, cancel byte), so a call made
 * while another thread's recovery runs waits until that one has ended. */
#ifndef DOCMEND_H
#define DOCMEND_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define DOCMEND_CALL __cdecl
#if defined(DOCMEND_BUILDING)
#define DOCMEND_API __declspec(dllexport)
#else
#define DOCMEND_API __declspec(dllimport)
#endif
#else
#define DOCMEND_CALL
#define DOCMEND_API __attribute__((visibility("default")))
#endif

/* Receives the pass texts: "Pass 1: opening file...", "Pass 2: parsing file...",
   "Pass 3: recovering file data...", "Pass 4: writing recovered data..." and "done". */
typedef void(DOCMEND_CALL* DocmendTextProgress)(const char* text, int userData);
/* Receives percentages from 0 to 100; text is always the empty string. */
typedef void(DOCMEND_CALL* DocmendPercentProgress)(const char* text, int percent, int userData);

/* Recovers sourcePath into outputFolder (created when missing, one level only; null or "" is
   the current folder). An existing file is never replaced: a taken name gets a counter, and a
   name too long for the system is shortened in the source's part. password is the user (or
   owner) password of an encrypted file, "" (or null) when there is none. Either callback may be
   null: its reports are then dropped; userData is handed back to them. logPath, when neither
   null nor empty, names the log file that this and later calls write to. */
DOCMEND_API int DOCMEND_CALL FileRecover(const char* sourcePath, const char* outputFolder,
                                         const char* password, DocmendTextProgress textProgress,
                                         DocmendPercentProgress percentProgress, int userData,
                                         const char* logPath);

/* Installs the address of a byte that the host sets to non-zero to cancel a running recovery
   (from any thread). The byte must stay alive while the library may read it. Returns flag. */
DOCMEND_API char* DOCMEND_CALL SetBreakFlag(char* flag);

/* Always 0. */
DOCMEND_API int DOCMEND_CALL isEnvReady(void);

#ifdef __cplusplus
}
#endif

#endif /* DOCMEND_H */
