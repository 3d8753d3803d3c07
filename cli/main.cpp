// docmend: the command that recovers damaged PDF files through the library's exports.
//
//   docmend [options] FILE...
//
// Each file is recovered in turn into the output folder; the path of every recovered file is
// printed on standard output, progress and errors go to standard error. Exit status: 0 when
// every file was recovered, 1 when some were not, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "docmend.h"
#include "platform/platform.h"

namespace {

const char kVersion[] = "docmend 0.1.0";
const char kPasswordVariable[] = "DOCMEND_PASSWORD";

const char kUsage[] =
    "Usage: docmend [options] FILE...\n"
    "Recovers damaged PDF files into new, well-formed PDF files named\n"
    "\"Recovered <name> DD-MM-YYYY HH.MM.SS.pdf\".\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR         folder for the recovered files (default: the current folder;\n"
    "                           created when missing, one level only)\n"
    "      --password-file FILE read the password of encrypted files from the first line of FILE\n"
    "  -p, --password PASSWORD  the password itself (visible to other users of this machine;\n"
    "                           prefer --password-file or the DOCMEND_PASSWORD variable)\n"
    "      --log FILE           append the diagnostic log to FILE\n"
    "  -q, --quiet              print nothing but errors and the recovered paths\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Environment: DOCMEND_PASSWORD holds the password when no option gives one.\n"
    "Exit status: 0 every file recovered, 1 some file not recovered, 2 bad usage.\n";

struct Options {
    std::string outputFolder;
    std::string password;
    std::string logPath;
    bool quiet = false;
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

// The plain-words reason for a status code.
std::string Explain(int status, const std::string& file, bool havePassword) {
    switch (status) {
    case -2:
        return "the recovery failed on an internal error (the log has the details)";
    case -3:
        return "no recoverable PDF document was found in the file";
    case -4: {
        platform::EntryKind kind = platform::Inspect(file);
        if (kind == platform::EntryKind::kNone) return "cannot open the file: no such file";
        if (kind == platform::EntryKind::kFolder) return "cannot open the file: it is a folder";
        return "cannot open the file: it is not readable";
    }
    case -5:
        return "the recovered file could not be written (is the output folder's parent "
               "missing, or the folder not writable?), or the recovery was cancelled while "
               "writing";
    case -10:
        if (!havePassword)
            return "the file is encrypted with a password; give it with --password-file or "
                   "DOCMEND_PASSWORD";
        return "the file is encrypted and the password does not open it (give the right one "
               "with --password-file or DOCMEND_PASSWORD)";
    case -20:
        return "not enough free disk space (twice the file's size is needed)";
    case -1000:
        return "cancelled";
    case 5:
        return "the file is too large (4 GiB or more)";
    case 7:
        return "not enough memory to load the file";
    default:
        if (status > 0)
            return "the file is encrypted with a public-key (certificate) security handler, "
                   "which is not supported";
        return "the recovery failed with status " + std::to_string(status);
    }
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

// The names the library gives the output of a call started at `t`.
std::string OutputName(const std::string& folder, const std::string& source, std::time_t t) {
    size_t begin = source.size();
    while (begin > 0 && !platform::IsPathSeparator(source[begin - 1]))
        --begin;
    std::string base = source.substr(begin);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    platform::LocalTime lt;
    platform::ToLocalTime(t, &lt);
    char name[64];
    std::snprintf(name, sizeof name, " %02d-%02d-%04d %02d.%02d.%02d.pdf", lt.day, lt.month,
                  lt.year, lt.hour, lt.minute, lt.second);
    std::string full = folder + platform::kPathSeparator + "Recovered " + base + name;
    if (full.size() > 259) full.resize(259);
    return full;
}

enum ParseResult { kRun, kExitOk, kUsageError };

ParseResult ParseArguments(int argc, char** argv, Options* options) {
    bool havePassword = false;
    std::string passwordFile;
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
        } else if (arg == "-o" || arg == "--output") {
            if (!value(arg.c_str(), &options->outputFolder)) return kUsageError;
        } else if (arg.rfind("--output=", 0) == 0) {
            options->outputFolder = arg.substr(9);
        } else if (arg == "-p" || arg == "--password") {
            if (!value(arg.c_str(), &options->password)) return kUsageError;
            havePassword = true;
        } else if (arg == "--password-file") {
            if (!value(arg.c_str(), &passwordFile)) return kUsageError;
        } else if (arg.rfind("--password-file=", 0) == 0) {
            passwordFile = arg.substr(16);
        } else if (arg == "--log") {
            if (!value(arg.c_str(), &options->logPath)) return kUsageError;
        } else if (arg.rfind("--log=", 0) == 0) {
            options->logPath = arg.substr(6);
        } else {
            std::fprintf(stderr, "docmend: unknown option %s (try --help)\n", arg.c_str());
            return kUsageError;
        }
    }
    if (options->files.empty()) {
        std::fprintf(stderr, "docmend: no file given (try --help)\n");
        return kUsageError;
    }
    if (!havePassword && !passwordFile.empty()) {
        if (!ReadPasswordFile(passwordFile, &options->password)) {
            std::fprintf(stderr, "docmend: %s: cannot read the password file\n",
                         passwordFile.c_str());
            return kUsageError;
        }
        havePassword = true;
    }
    if (!havePassword) platform::GetEnv(kPasswordVariable, &options->password);
    if (options->outputFolder.empty() && !platform::CurrentFolder(&options->outputFolder)) {
        std::fprintf(stderr, "docmend: cannot find the current folder; give one with -o\n");
        return kUsageError;
    }
    // The library joins folder and name itself.
    while (options->outputFolder.size() > 1 &&
           platform::IsPathSeparator(options->outputFolder.back()))
        options->outputFolder.pop_back();
    return kRun;
}

} // namespace

int main(int argc, char** argv) {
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
    SetBreakFlag(const_cast<char*>(&g_cancel));
    platform::OnInterrupt(OnInterrupt);

    size_t recovered = 0;
    for (const std::string& file : options.files) {
        if (g_cancel) break;
        g_progress.file = file;
        g_progress.passText.clear();
        g_progress.percent = 0;

        // Output names carry the start second: never let a second file of the same name
        // replace the first one written within that second.
        std::time_t before = platform::Now();
        while (platform::Exists(OutputName(options.outputFolder, file, before))) {
            platform::SleepMilliseconds(100);
            before = platform::Now();
        }
        int status = FileRecover(file.c_str(), options.outputFolder.c_str(),
                                 options.password.c_str(), OnText, OnPercent, 0,
                                 options.logPath.empty() ? nullptr : options.logPath.c_str());
        std::time_t after = platform::Now();
        EndLive();

        if (status == 0 || status == -26) {
            ++recovered;
            std::string output;
            for (std::time_t t = before; t <= after; ++t) {
                std::string candidate = OutputName(options.outputFolder, file, t);
                if (platform::Exists(candidate)) output = candidate;
            }
            std::printf("%s\n", output.empty() ? options.outputFolder.c_str() : output.c_str());
            std::fflush(stdout);
            if (status == -26 && !options.quiet)
                std::fprintf(stderr,
                             "docmend: %s: recovered; the document uses a composite (Type0) "
                             "font, check its text in the recovered file\n",
                             file.c_str());
        } else {
            std::fprintf(stderr, "docmend: %s: %s\n", file.c_str(),
                         Explain(status, file, !options.password.empty()).c_str());
        }
    }

    if (g_cancel && !options.quiet) std::fprintf(stderr, "docmend: cancelled\n");
    if (options.files.size() > 1 && !options.quiet)
        std::fprintf(stderr, "docmend: %zu of %zu files recovered\n", recovered,
                     options.files.size());
    return recovered == options.files.size() ? 0 : 1;
}
