// docmend: the command that recovers damaged PDF files through the library's driver.
//
//   docmend [options] FILE...
//
// Each file is recovered in turn into the output folder (or, for one file, into the file -O
// names); the path of every recovered file is printed on standard output, followed on standard
// error by a report of what was saved and lost; progress and errors go to standard error. With
// --json, standard output carries one JSON object per file instead of the path and the report.
// With --jobs N, the command runs itself once per file, N at a time, and prints what each run
// printed in input order, so the output is the same as one by one. Exit status: 0 when every
// file was recovered, 1 when some were not, 2 on bad usage, 130 when interrupted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "cli/json.h"
#include "docmend.h"
#include "docmend/driver.h"
#include "docmend_version.h"
#include "platform/platform.h"

namespace {

const char kVersion[] = "docmend " DOCMEND_VERSION;
const char kPasswordVariable[] = "DOCMEND_PASSWORD";
// The exit status of a run that an interrupt cut short (128 + SIGINT, as shells report it).
constexpr int kInterrupted = 130;
// The most files recovered at once with --jobs.
constexpr unsigned kMaxJobs = 64;
const char kUsage[] =
    "Usage: docmend [options] FILE...\n"
    "Recovers damaged PDF files into new, well-formed PDF files named\n"
    "\"Recovered <name> DD-MM-YYYY HH.MM.SS.pdf\".\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR         folder for the recovered files (default: the current folder;\n"
    "                           created when missing, one level only)\n"
    "  -O, --output-file FILE   write the one input's recovered file exactly as FILE\n"
    "      --force              let -O replace an existing FILE\n"
    "      --files-from LIST    also recover the files named in LIST, one a line (- for stdin)\n"
    "  -j, --jobs N             recover N files at once, each in its own process\n"
    "      --json               print one JSON object per file on stdout instead of the path\n"
    "                           and the report\n"
    "      --no-full-fidelity   drop what the library's default mode drops (masks, groups, ...)\n"
    "      --password-file FILE read the password of encrypted files from the first line of FILE\n"
    "  -p, --password PASSWORD  the password itself (visible to other users of this machine;\n"
    "                           prefer --password-file or the DOCMEND_PASSWORD variable)\n"
    "      --log FILE           append the diagnostic log to FILE\n"
    "  -q, --quiet              print nothing but errors and the recovered paths\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Environment: DOCMEND_PASSWORD holds the password when no option gives one.\n"
    "Exit status: 0 every file recovered, 1 some file not recovered, 2 bad usage,\n"
    "130 interrupted (Ctrl-C, SIGINT or SIGTERM). See docmend(1).\n";

struct Options {
    std::string outputFolder;
    std::string outputFile; // -O: the one input's output, exactly
    bool force = false;
    std::string password;
    std::string logPath;
    bool quiet = false;
    bool json = false;
    bool fullFidelity = true;
    unsigned jobs = 1;
    std::vector<std::string> files;
};

// What the callbacks need to draw the progress of the running file.
struct Progress {
    bool quiet = false;
    bool terminal = false;
    std::string file;
    std::string passText;
    int percent = 0;
    bool lineOpen = false; // a live line is on the terminal and needs ending
};

Progress g_progress;
volatile char g_cancel = 0;

void OnInterrupt() {
    g_cancel = 1;
}

void DrawLive() {
    const int width = 30;
    int filled = g_progress.percent * width / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    std::fprintf(stderr, "\r\033[K%s: [%s] %3d%% %s", g_progress.file.c_str(), bar.c_str(),
                 g_progress.percent, g_progress.passText.c_str());
    std::fflush(stderr);
    g_progress.lineOpen = true;
}

void EndLive() {
    if (g_progress.lineOpen) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        g_progress.lineOpen = false;
    }
}

void DOCMEND_CALL OnText(const char* text, int) {
    if (g_progress.quiet || !text) return;
    if (std::strcmp(text, "done") == 0) {
        if (!g_progress.terminal)
            std::fprintf(stderr, "%s: %s done\n", g_progress.file.c_str(),
                         g_progress.passText.c_str());
        return;
    }
    g_progress.passText = text;
    if (g_progress.terminal) DrawLive();
}

void DOCMEND_CALL OnPercent(const char*, int percent, int) {
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    g_progress.percent = percent;
    if (!g_progress.quiet && g_progress.terminal) DrawLive();
}

// A name as it may be shown on a terminal: control bytes (C0, DEL and the C1 controls as
// UTF-8 writes them) become \xHH, so that a name cannot move the cursor or retitle the window.
std::string Printable(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    auto escape = [&out](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < name.size() &&
                   (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80) {
            escape(c);
            escape(static_cast<unsigned char>(name[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The plain-words reason for the outcome of a recovery that wrote nothing.
std::string Explain(const docmend::Recovery& recovery, const std::string& file, bool havePassword) {
    using status::Reason;
    Reason reason = Reason::kPlain;
    std::string detail;
    switch (recovery.status) {
    case status::kOpenFailed:
        switch (platform::Inspect(file)) {
        case platform::EntryKind::kNone:
            reason = Reason::kNoSuchFile;
            break;
        case platform::EntryKind::kFolder:
            reason = Reason::kFolder;
            break;
        case platform::EntryKind::kOther:
            reason = Reason::kNotRegular;
            break;
        default:
            break;
        }
        break;
    case status::kWriteFailed:
        if (platform::IsDiskFull(recovery.systemError))
            reason = Reason::kDiskFull;
        else if (recovery.systemError != 0 && platform::ErrorText(recovery.systemError, &detail))
            detail = ": " + detail;
        break;
    case status::kBadPassword:
        if (!havePassword) reason = Reason::kNoPassword;
        break;
    case status::kFailure:
        if (recovery.sourceChanged) reason = Reason::kSourceChanged;
        break;
    default:
        break;
    }
    const char* text = status::ReasonFor(recovery.status, reason);
    if (!text) return "the recovery failed with status " + std::to_string(recovery.status);
    return text + detail;
}

bool ReadPasswordFile(const std::string& path, std::string* password) {
    auto file = platform::OpenFile(path, platform::OpenMode::kReadShared);
    if (!file) return false;
    std::string text;
    char buffer[1024];
    while (text.size() < 65536) {
        int64_t got = file->Read(buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    size_t end = text.find_first_of("\r\n");
    *password = text.substr(0, end);
    return true;
}

// The settings companion sits beside the command in the build tree, and beside the library
// (DOCMEND_LIB_FROM_BIN from the command's folder) once installed.
void FindCompanion() {
    std::string self;
    if (!platform::ModulePath(reinterpret_cast<const void*>(&FindCompanion), &self)) return;
    size_t cut = self.size();
    while (cut > 0 && !platform::IsPathSeparator(self[cut - 1]))
        --cut;
    const std::string folder = self.substr(0, cut);
    const std::string name = platform::LibraryFileName("tvcmn");
    if (platform::Exists(folder + name)) return;
    const std::string installed = folder + DOCMEND_LIB_FROM_BIN;
    if (platform::Exists(installed + platform::kPathSeparator + name))
        SetCompanionFolder(installed);
}

// Reads a list of paths, one a line ("\r\n" ends a line too; empty lines are skipped), from
// the file at `path`, or from standard input for "-".
bool ReadFileList(const std::string& path, std::vector<std::string>* files) {
    std::string text;
    char buffer[65536];
    if (path == "-") {
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
            text.append(buffer, got);
        if (std::ferror(stdin)) return false;
    } else {
        auto file = platform::OpenFile(path, platform::OpenMode::kReadShared);
        if (!file) return false;
        for (;;) {
            int64_t got = file->Read(buffer, sizeof buffer);
            if (got < 0) return false;
            if (got == 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) files->push_back(line);
        start = end + 1;
    }
    return true;
}

bool ParseJobs(const std::string& text, unsigned* jobs) {
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0) return false;
    *jobs = value > kMaxJobs ? kMaxJobs : value;
    return true;
}

enum ParseResult { kRun, kExitOk, kUsageError };

ParseResult ParseArguments(int argc, char** argv, Options* options) {
    bool havePassword = false;
    std::string passwordFile;
    std::vector<std::string> lists;
    bool noMoreOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name, std::string* out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "docmend: option %s needs a value\n", name);
                return false;
            }
            *out = argv[++i];
            return true;
        };
        // "--name=value" for a long option that takes a value.
        auto joined = [&](const char* name, std::string* out) {
            const size_t length = std::strlen(name);
            if (arg.size() <= length || arg.compare(0, length, name) != 0 || arg[length] != '=')
                return false;
            *out = arg.substr(length + 1);
            return true;
        };
        std::string text;
        if (noMoreOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options->files.push_back(arg);
        } else if (arg == "--") {
            noMoreOptions = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("%s\n", kVersion);
            return kExitOk;
        } else if (arg == "-q" || arg == "--quiet") {
            options->quiet = true;
        } else if (arg == "--json") {
            options->json = true;
        } else if (arg == "--force") {
            options->force = true;
        } else if (arg == "--no-full-fidelity") {
            options->fullFidelity = false;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(arg.c_str(), &options->outputFolder)) return kUsageError;
        } else if (joined("--output", &options->outputFolder)) {
        } else if (arg == "-O" || arg == "--output-file") {
            if (!value(arg.c_str(), &options->outputFile)) return kUsageError;
            if (options->outputFile.empty()) {
                std::fprintf(stderr, "docmend: option %s needs a file name\n", arg.c_str());
                return kUsageError;
            }
        } else if (joined("--output-file", &options->outputFile)) {
        } else if (arg == "-j" || arg == "--jobs" || joined("--jobs", &text)) {
            if (text.empty() && !value(arg.c_str(), &text)) return kUsageError;
            if (!ParseJobs(text, &options->jobs)) {
                std::fprintf(stderr, "docmend: %s needs a number of files from 1 (try --help)\n",
                             arg.substr(0, arg.find('=')).c_str());
                return kUsageError;
            }
        } else if (arg == "--files-from") {
            if (!value(arg.c_str(), &text)) return kUsageError;
            lists.push_back(text);
        } else if (joined("--files-from", &text)) {
            lists.push_back(text);
        } else if (arg == "-p" || arg == "--password") {
            if (!value(arg.c_str(), &options->password)) return kUsageError;
            havePassword = true;
        } else if (arg == "--password-file") {
            if (!value(arg.c_str(), &passwordFile)) return kUsageError;
        } else if (joined("--password-file", &passwordFile)) {
        } else if (arg == "--log") {
            if (!value(arg.c_str(), &options->logPath)) return kUsageError;
        } else if (joined("--log", &options->logPath)) {
        } else {
            std::fprintf(stderr, "docmend: unknown option %s (try --help)\n",
                         Printable(arg).c_str());
            return kUsageError;
        }
    }
    for (const std::string& list : lists) {
        if (!ReadFileList(list, &options->files)) {
            std::fprintf(stderr, "docmend: %s: cannot read the list of files\n",
                         Printable(list).c_str());
            return kUsageError;
        }
    }
    if (options->files.empty()) {
        std::fprintf(stderr, "docmend: no file given (try --help)\n");
        return kUsageError;
    }
    if (!options->outputFile.empty()) {
        if (options->files.size() != 1) {
            std::fprintf(stderr, "docmend: -O names the output of one input file, %zu given\n",
                         options->files.size());
            return kUsageError;
        }
        if (!options->outputFolder.empty()) {
            std::fprintf(stderr, "docmend: -O and -o cannot be given together\n");
            return kUsageError;
        }
    } else if (options->force) {
        std::fprintf(stderr, "docmend: --force goes with -O\n");
        return kUsageError;
    }
    if (!havePassword && !passwordFile.empty()) {
        if (!ReadPasswordFile(passwordFile, &options->password)) {
            std::fprintf(stderr, "docmend: %s: cannot read the password file\n",
                         Printable(passwordFile).c_str());
            return kUsageError;
        }
        havePassword = true;
    }
    if (!havePassword) platform::GetEnv(kPasswordVariable, &options->password);
    // An empty output folder is the current folder: the library decides that.
    return kRun;
}

// "1 image", "2 images".
std::string Count(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The plain report of a written file: one line of pages, and one of what was lost when
// anything was.
void PrintReport(const std::string& shown, const PDFStuffer::CRecoveryReport& report) {
    std::string line = std::to_string(report.pagesWritten) + " of " +
                       Count(report.pagesFound, "page", "pages") + " recovered";
    if (report.pagesUnreadable > 0)
        line += "; " + Count(report.pagesUnreadable, "page", "pages") +
                (report.pagesUnreadable == 1 ? " lost its" : " lost their") +
                " content (it could not be read; written blank)";
    std::fprintf(stderr, "docmend: %s: %s\n", shown.c_str(), line.c_str());

    std::string lost;
    auto add = [&lost](uint32_t n, const char* one, const char* many) {
        if (n == 0) return;
        if (!lost.empty()) lost += ", ";
        lost += Count(n, one, many);
    };
    add(report.imagesDropped, "image", "images");
    add(report.formsDropped, "form", "forms");
    add(report.annotationsDropped, "annotation", "annotations");
    add(report.patternsDropped, "pattern", "patterns");
    add(report.shadingsDropped, "shading", "shadings");
    std::string second;
    if (report.fontsReplaced > 0)
        second = Count(report.fontsReplaced, "font", "fonts") + " replaced by a standard font";
    if (!lost.empty()) second += (second.empty() ? "" : "; ") + std::string("dropped: ") + lost;
    if (!second.empty()) std::fprintf(stderr, "docmend: %s: %s\n", shown.c_str(), second.c_str());
}

// One JSON object on one line for a file's outcome.
void PrintJson(const std::string& file, const docmend::Recovery& recovery, bool written,
               const std::string& meaning) {
    const PDFStuffer::CRecoveryReport& r = recovery.report;
    auto pair = [](const char* name, uint32_t written, uint32_t dropped) {
        return std::string(",\"") + name + "\":{\"written\":" + std::to_string(written) +
               ",\"dropped\":" + std::to_string(dropped) + "}";
    };
    const uint64_t* ms = recovery.passMilliseconds;
    std::string line =
        "{\"input\":" + cli::JsonString(file) +
        ",\"output\":" + (written ? cli::JsonString(recovery.outputPath) : std::string("null")) +
        ",\"status\":" + std::to_string(recovery.status) +
        ",\"meaning\":" + cli::JsonString(meaning) +
        ",\"recovered\":" + (written ? "true" : "false") +
        ",\"pages\":{\"found\":" + std::to_string(r.pagesFound) +
        ",\"written\":" + std::to_string(r.pagesWritten) +
        ",\"unreadable\":" + std::to_string(r.pagesUnreadable) +
        "},\"fonts_replaced\":" + std::to_string(r.fontsReplaced) +
        pair("images", r.imagesWritten, r.imagesDropped) +
        pair("forms", r.formsWritten, r.formsDropped) +
        pair("annotations", r.annotationsWritten, r.annotationsDropped) +
        pair("patterns", r.patternsWritten, r.patternsDropped) +
        pair("shadings", r.shadingsWritten, r.shadingsDropped) +
        ",\"timings_ms\":{\"open\":" + std::to_string(ms[0]) +
        ",\"parse\":" + std::to_string(ms[1]) + ",\"recover\":" + std::to_string(ms[2]) +
        ",\"write\":" + std::to_string(ms[3]) + "}}";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

enum class Outcome { kRecovered, kNotRecovered, kCancelled };

// Recovers one file and prints what the command prints for it.
Outcome RecoverOne(const Options& options, const std::string& file) {
    g_progress.file = Printable(file);
    g_progress.passText.clear();
    g_progress.percent = 0;
    const char* logPath = options.logPath.empty() ? nullptr : options.logPath.c_str();

    docmend::Recovery recovery;
    bool exists = false;
    if (!options.outputFile.empty()) {
        docmend::OutputFile target;
        target.path = options.outputFile;
        target.replace = options.force;
        // Refused before the work; the writer refuses as well when the file appears meanwhile.
        exists = !options.force && platform::Inspect(target.path) != platform::EntryKind::kNone;
        if (exists)
            recovery.status = status::kWriteFailed;
        else
            recovery = docmend::Recover(file.c_str(), target, options.password.c_str(), OnText,
                                        OnPercent, 0, logPath);
        if (recovery.status == status::kWriteFailed && !options.force)
            exists = exists || platform::Inspect(target.path) != platform::EntryKind::kNone;
    } else {
        recovery = docmend::Recover(file.c_str(), options.outputFolder.c_str(),
                                    options.password.c_str(), OnText, OnPercent, 0, logPath);
    }
    EndLive();

    const bool written = recovery.status == status::kOk || recovery.status == status::kType0Font;
    if (!written && g_cancel &&
        (recovery.status == status::kCancelled || recovery.status == status::kWriteFailed))
        return Outcome::kCancelled; // no file was written

    std::string meaning;
    if (recovery.status == status::kOk)
        meaning = "recovered";
    else if (recovery.status == status::kType0Font)
        meaning = status::ReasonFor(status::kType0Font);
    else if (exists)
        meaning = "the output file " + options.outputFile + " exists (give --force to replace it)";
    else
        meaning = Explain(recovery, file, !options.password.empty());

    if (options.json) {
        PrintJson(file, recovery, written, meaning);
        if (!written)
            std::fprintf(stderr, "docmend: %s: %s\n", g_progress.file.c_str(),
                         Printable(meaning).c_str());
        return written ? Outcome::kRecovered : Outcome::kNotRecovered;
    }
    if (!written) {
        std::fprintf(stderr, "docmend: %s: %s\n", g_progress.file.c_str(),
                     Printable(meaning).c_str());
        return Outcome::kNotRecovered;
    }
    // Written: an interrupt that came too late to stop it does not undo that.
    std::printf("%s\n", Printable(recovery.outputPath).c_str());
    std::fflush(stdout);
    if (!options.quiet) {
        if (recovery.status == status::kType0Font)
            std::fprintf(stderr, "docmend: %s: %s\n", g_progress.file.c_str(), meaning.c_str());
        PrintReport(g_progress.file, recovery.report);
    }
    return Outcome::kRecovered;
}

// Copies a child's captured output (a few lines) to one of ours. The child wrote it through a
// text stream, as `to` is, so its line ends are turned back into '\n' first: otherwise each
// would gain a second carriage return on Windows.
void Replay(const std::string& path, std::FILE* to) {
    auto file = platform::OpenFile(path, platform::OpenMode::kReadShared);
    if (!file) return;
    std::string text;
    char buffer[65536];
    for (;;) {
        int64_t got = file->Read(buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    const std::string lineEnd = platform::kTextLineEnd;
    if (lineEnd != "\n") {
        std::string plain;
        plain.reserve(text.size());
        for (size_t at = 0; at < text.size();) {
            if (text.compare(at, lineEnd.size(), lineEnd) == 0) {
                plain.push_back('\n');
                at += lineEnd.size();
            } else {
                plain.push_back(text[at++]);
            }
        }
        text.swap(plain);
    }
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

// A folder only this user can use, for the children's captured output; empty when none.
std::string MakeWorkFolder() {
    std::string base;
    if (!platform::TempFolder(&base)) return std::string();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string path = base + platform::kPathSeparator + "docmend-" +
                           std::to_string(platform::ProcessId()) + "-" + std::to_string(attempt);
        if (platform::CreateFolder(path, true)) return path;
    }
    return std::string();
}

// The files recovered N at a time, each by a run of this command on that file alone, its
// output captured and printed in input order once it has ended. The children read the
// password from the environment, not from their command line.
struct Tally {
    size_t recovered = 0;
    bool cancelled = false;
};

bool RunInChildren(const Options& options, Tally* tally) {
    std::string self;
    if (!platform::ModulePath(reinterpret_cast<const void*>(&FindCompanion), &self)) return false;
    const std::string folder = MakeWorkFolder();
    if (folder.empty()) return false;
    if (!options.password.empty()) platform::SetEnv(kPasswordVariable, options.password);

    std::vector<std::string> common = {self};
    if (options.quiet) common.push_back("--quiet");
    if (options.json) common.push_back("--json");
    if (!options.fullFidelity) common.push_back("--no-full-fidelity");
    if (!options.outputFolder.empty()) common.push_back("--output=" + options.outputFolder);
    if (!options.logPath.empty()) common.push_back("--log=" + options.logPath);
    common.push_back("--");

    struct Child {
        std::unique_ptr<platform::Process> process;
        std::string out, err;
    };
    std::vector<Child> running(options.files.size());
    size_t next = 0; // the next file to start
    for (size_t i = 0; i < options.files.size(); ++i) {
        while (!g_cancel && next < options.files.size() && next < i + options.jobs) {
            Child& child = running[next];
            const std::string stem = folder + platform::kPathSeparator + std::to_string(next);
            child.out = stem + ".out";
            child.err = stem + ".err";
            std::vector<std::string> arguments = common;
            arguments.push_back(options.files[next]);
            child.process = platform::StartProcess(self, arguments, child.out, child.err);
            if (!child.process) {
                std::fprintf(stderr, "docmend: %s: cannot start a process for it\n",
                             Printable(options.files[next]).c_str());
            }
            ++next;
        }
        if (i >= next) {
            tally->cancelled = true; // an interrupt stopped the starts
            break;
        }
        Child& child = running[i];
        if (!child.process) continue;
        const int code = child.process->Wait();
        child.process.reset();
        Replay(child.out, stdout);
        Replay(child.err, stderr);
        platform::DeleteFile(child.out);
        platform::DeleteFile(child.err);
        if (code == 0) {
            ++tally->recovered;
        } else if (code == kInterrupted || g_cancel) {
            tally->cancelled = true;
            break;
        } else if (code != 1) {
            std::fprintf(stderr, "docmend: %s: the recovery ended abnormally (status %d)\n",
                         Printable(options.files[i]).c_str(), code);
        }
    }
    // Children still running after an interrupt are waited for; what they wrote stays unread.
    for (Child& child : running) {
        if (child.process) child.process->Wait();
        if (!child.out.empty()) platform::DeleteFile(child.out);
        if (!child.err.empty()) platform::DeleteFile(child.err);
    }
    platform::RemoveFolder(folder);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    platform::TuneAllocator(argv);
    FindCompanion();
    Options options;
    switch (ParseArguments(argc, argv, &options)) {
    case kExitOk:
        return 0;
    case kUsageError:
        return 2;
    case kRun:
        break;
    }

    g_progress.quiet = options.quiet;
    g_progress.terminal = platform::StderrIsTerminal();
    // Reads the settings file (through the log's start), which the command's choice overrides.
    SetBreakFlag(const_cast<char*>(&g_cancel));
    settings::SetFullFidelity(options.fullFidelity);
    platform::OnInterrupt(OnInterrupt);

    Tally tally;
    bool ran = false;
    if (options.jobs > 1 && options.files.size() > 1) {
        ran = RunInChildren(options, &tally);
        if (!ran) std::fprintf(stderr, "docmend: --jobs: cannot start processes; one at a time\n");
    }
    if (!ran) {
        for (const std::string& file : options.files) {
            if (g_cancel) {
                tally.cancelled = true; // this file and the rest are skipped
                break;
            }
            const Outcome outcome = RecoverOne(options, file);
            if (outcome == Outcome::kCancelled) {
                tally.cancelled = true;
                break;
            }
            if (outcome == Outcome::kRecovered) ++tally.recovered;
        }
    }

    if (tally.cancelled) std::fprintf(stderr, "docmend: cancelled\n");
    if (options.files.size() > 1 && !options.quiet)
        std::fprintf(stderr, "docmend: %zu of %zu files recovered\n", tally.recovered,
                     options.files.size());
    if (tally.cancelled) return kInterrupted;
    return tally.recovered == options.files.size() ? 0 : 1;
}
