/*
 * Builds output names in two stages: construction fixes the folder prefix, base and date, then
 * Candidate assembles the n-th name from them and shortens the base to fit the limits. Since the
 * time is taken once, successive candidates differ only in their counter and, where it needs room,
 * in the length of the base. An empty result means there is no usable name.
 */
#include "docmend/outputname.h"

#include <cstdio>

#include "stuffer/pdffile.h"

namespace docmend {

namespace {

const char kRecovered[] = "Recovered ";
const char kExtension[] = ".pdf";

} // namespace

std::string BaseName(const char* sourcePath) {
    std::string path(sourcePath ? sourcePath : "");
    size_t begin = path.size();
    while (begin > 0 && !platform::IsPathSeparator(path[begin - 1]))
        --begin;
    std::string name = path.substr(begin);
    // Searched after the folder is cut off, so a dot in a folder name does not count:
    // "a.b/c.tar.gz" gives "c.tar", and ".pdf" gives an empty base.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

COutputName::COutputName(const std::string& folder, const char* sourcePath, std::time_t start,
                         const platform::NameLimits& limits)
    : base_(BaseName(sourcePath)), limits_(limits) {
    prefix_ = folder;
    // An empty folder gets no separator, which would otherwise make the name start at the root.
    if (!prefix_.empty() && !platform::IsPathSeparator(prefix_.back()))
        prefix_ += platform::kPathSeparator;
    prefix_ += kRecovered;
    platform::LocalTime t;
    platform::ToLocalTime(start, &t);
    char date[64];
    std::snprintf(date, sizeof date, " %02u-%02u-%04u %02u.%02u.%02u", static_cast<unsigned>(t.day),
                  static_cast<unsigned>(t.month), static_cast<unsigned>(t.year),
                  static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                  static_cast<unsigned>(t.second));
    date_ = date;
}

COutputName::COutputName(const std::string& folder, const char* sourcePath, std::time_t start)
    : COutputName(folder, sourcePath, start, platform::NameLimitsIn(folder)) {}

std::string COutputName::Candidate(unsigned n) const {
    if (n == 0 || n > kMaxCounter) return std::string();
    std::string tail = date_;
    // " (2)" lengthens the tail by four bytes, so a base that exactly filled the first name loses
    // at least four here.
    if (n > 1) tail += " (" + std::to_string(n) + ")";
    tail += kExtension;

    // Room for the base within the file name and within the whole path, both with the room
    // that the writer's temporary name needs beyond the final one.
    const size_t folderPart = prefix_.size() - (sizeof kRecovered - 1);
    const size_t fixedName =
        (sizeof kRecovered - 1) + tail.size() + PDFStuffer::kTemporarySuffixRoom;
    const size_t fixedPath = folderPart + fixedName;
    // Must precede the subtractions below: they are unsigned and would wrap to a huge room.
    if (fixedName > limits_.component || fixedPath > limits_.path) return std::string();
    size_t room = limits_.component - fixedName;
    if (limits_.path - fixedPath < room) room = limits_.path - fixedPath;

    const size_t keep = platform::CharacterCut(base_, room);
    // Refuses a base cut to nothing, but lets through one that was empty from the start.
    if (keep == 0 && !base_.empty()) return std::string();
    return prefix_ + base_.substr(0, keep) + tail;
}

std::string OutputFileName(const char* outputFolder, const char* sourcePath, std::time_t start) {
    return COutputName(outputFolder ? outputFolder : "", sourcePath, start).Candidate(1);
}

} // namespace docmend
