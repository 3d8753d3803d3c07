// The companion library that holds docmend's settings.
//
// The settings live in a small text file: the file named by the environment variable
// DOCMEND_SETTINGS when it is set, otherwise "tvcmn.ini" in the folder of this library. Lines
// have the form "Key=Value"; "[Section]" lines open a section, lines starting with ';' or '#'
// are comments, blanks around keys and values are ignored, and keys compare without regard to
// case. The empty section name stands for the lines before the first section header. A missing
// file or key gives the caller's default.
//
// Example tvcmn.ini:
//     ; write everything from INFO up
//     LogLevel=info
#include <cstring>
#include <string>

#include "platform/platform.h"

#if defined(_WIN32)
#define TVCMN_API extern "C" __declspec(dllexport)
#define TVCMN_CALL __cdecl
#else
#define TVCMN_API extern "C" __attribute__((visibility("default")))
#define TVCMN_CALL
#endif

namespace {

int g_product = -1;

std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                           text[end - 1] == '\n'))
        --end;
    return text.substr(begin, end - begin);
}

bool SameWord(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string SettingsPath() {
    std::string path;
    if (platform::GetEnv("DOCMEND_SETTINGS", &path) && !path.empty()) return path;
    std::string module;
    if (!platform::ModulePath(reinterpret_cast<const void*>(&SettingsPath), &module))
        return std::string();
    size_t cut = module.size();
    while (cut > 0 && !platform::IsPathSeparator(module[cut - 1]))
        --cut;
    return module.substr(0, cut) + "tvcmn.ini";
}

// The settings file is small; anything past 64 KiB is ignored.
std::string ReadSettings(const std::string& path) {
    std::string text;
    if (path.empty()) return text;
    auto file = platform::OpenFile(path, platform::OpenMode::kReadShared);
    if (!file) return text;
    char buffer[4096];
    while (text.size() < 65536) {
        int64_t got = file->Read(buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

bool FindValue(const std::string& text, const char* section, const char* key, std::string* out) {
    std::string current;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            current =
                Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || !SameWord(current, section)) continue;
        if (SameWord(Trim(line.substr(0, eq)), key)) {
            *out = Trim(line.substr(eq + 1));
            return true;
        }
    }
    return false;
}

} // namespace

// Remembers the product the settings are read for. Returns 0.
TVCMN_API int TVCMN_CALL Initialize(int product) {
    g_product = product;
    return 0;
}

// Copies the value of `key` in `section` (or `defaultValue`) into `buffer`, cut to size - 1
// bytes and zero-terminated; returns the number of bytes copied. `flags` is reserved.
TVCMN_API int TVCMN_CALL ReadProfileString(const char* section, const char* key,
                                           const char* defaultValue, char* buffer, int size,
                                           int flags) {
    (void)flags;
    if (!buffer || size <= 0) return 0;
    std::string value;
    if (!key || !FindValue(ReadSettings(SettingsPath()), section ? section : "", key, &value))
        value = defaultValue ? defaultValue : "";
    size_t n = value.size();
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}
