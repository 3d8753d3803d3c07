// docmend: the command that recovers damaged PDF files through the library's driver.
//
//   docmend [options] FILE...
//
// Each file is recovered in turn into the output folder; the path of every recovered file is
// printed on standard output, progress and errors go to standard error. Exit status: 0 when
// every file was recovered, 1 when some were not, 2 on bad usage, 130 when interrupted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "docmend.h"
#include "docmend/driver.h"
#include "docmend_version.h"
#include "platform/platform.h"

namespace {

const char kVersion[] = "docmend " DOCMEND_VERSION;
const char kPasswordVariable[] = "DOCMEND_PASSWORD";
// The exit status of a run that an interrupt cut short (128 + SIGINT, as shells report it).
constexpr int kInterrupted = 130;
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
    "Exit status: 0 every file recovered, 1 some file not recovered, 2 bad usage,\n"
    "130 interrupted (Ctrl-C, SIGINT or SIGTERM).\n";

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
            std::fprintf(stderr, "docmend: unknown option %s (try --help)\n",
                         Printable(arg).c_str());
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
                         Printable(passwordFile).c_str());
            return kUsageError;
        }
        havePassword = true;
    }
    if (!havePassword) platform::GetEnv(kPasswordVariable, &options->password);
    // An empty output folder is the current folder: the library decides that.
    return kRun;
}

} // namespace

int main(int argc, char** argv) {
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
    SetBreakFlag(const_cast<char*>(&g_cancel));
    platform::OnInterrupt(OnInterrupt);

    size_t recovered = 0;
    bool cancelled = false;
    for (const std::string& file : options.files) {
        if (g_cancel) {
            cancelled = true; // this file and the rest are skipped
            break;
        }
        g_progress.file = Printable(file);
        g_progress.passText.clear();
        g_progress.percent = 0;

        docmend::Recovery recovery = docmend::Recover(
            file.c_str(), options.outputFolder.c_str(), options.password.c_str(), OnText, OnPercent,
            0, options.logPath.empty() ? nullptr : options.logPath.c_str());
        EndLive();

        if (recovery.status == status::kOk || recovery.status == status::kType0Font) {
            // Written: an interrupt that came too late to stop it does not undo that.
            ++recovered;
            std::printf("%s\n", Printable(recovery.outputPath).c_str());
            std::fflush(stdout);
            if (recovery.status == status::kType0Font && !options.quiet)
                std::fprintf(stderr, "docmend: %s: %s\n", g_progress.file.c_str(),
                             status::ReasonFor(status::kType0Font));
        } else if (g_cancel && (recovery.status == status::kCancelled ||
                                recovery.status == status::kWriteFailed)) {
            cancelled = true; // no file was written
            break;
        } else {
            std::fprintf(stderr, "docmend: %s: %s\n", g_progress.file.c_str(),
                         Explain(recovery, file, !options.password.empty()).c_str());
        }
    }

    if (cancelled) std::fprintf(stderr, "docmend: cancelled\n");
    if (options.files.size() > 1 && !options.quiet)
        std::fprintf(stderr, "docmend: %zu of %zu files recovered\n", recovered,
                     options.files.size());
    if (cancelled) return kInterrupted;
    return recovered == options.files.size() ? 0 : 1;
}
