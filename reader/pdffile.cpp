#include "reader/pdffile.h"

#include <exception>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/llfile.h"
#include "Common/logger/logger.h"
#include "platform/platform.h"

namespace PDFParser {

CPDFFile::CPDFFile(const char* sourcePath) : sourcePath_(sourcePath ? sourcePath : "") {
    LogInfoF("Source file to recover - %s", sourcePath_);
    try {
        file_ = std::make_unique<LLFile>(sourcePath_);
    } catch (const std::exception&) {
        LogError("CPDFFile constructor fails to delete object");
        control::SetOpenFailed(true);
        return;
    }
    size_ = file_->Size();
    LogInfoF("File size - %u bytes", static_cast<unsigned>(size_));
    CheckDiskSpace();
    image_ = file_->ReadAll(static_cast<size_t>(size_) + 1);
    image_.back() = '\0';
}

CPDFFile::~CPDFFile() = default;

// The volume asked about is the source's folder; a bare file name lives in the current folder.
void CPDFFile::CheckDiskSpace() {
    std::string path(sourcePath_);
    size_t cut = path.size();
    while (cut > 0 && !platform::IsPathSeparator(path[cut - 1]))
        --cut;
    std::string folder = cut == 0 ? std::string(".") : path.substr(0, cut);
    uint64_t freeBytes = 0;
    if (!platform::FreeSpace(folder, &freeBytes))
        RaiseStatus("GetDiskFreeSpaceEx returns zero value", status::kFailure);
    LogInfoF("Free space - %u bytes", static_cast<unsigned>(freeBytes & 0xffffffffu));
    if (freeBytes < 2 * size_) RaiseStatus("Not enough disk space", status::kNoDiskSpace);
}

// The object scan, trailer search, encryption, document information, page tree and writer
// come with the syntax layer and the writer; until then the scan finds nothing, so pass 2
// ends with "no object".
void CPDFFile::FindFileObjects() {
    LogInfo("S: PDFParser::CPDFFile::FindFileObjects()");
    LogInfo("F: PDFParser::CPDFFile::FindFileObjects()");
}

bool CPDFFile::GetIsLinearized() {
    return linearized_;
}
long CPDFFile::FindLastTrailer() {
    return 0;
}
long CPDFFile::FindTrailerAfterFirstObject() {
    return 0;
}
int CPDFFile::GetIsEncrypted(const char*) {
    return 0;
}
void CPDFFile::PrepareEncryptedStreams() {}
int CPDFFile::GetInfo() {
    return 0;
}
int CPDFFile::Parse() {
    return status::kFormat;
}
bool CPDFFile::WriteParsedFile(const char*) {
    return false;
}

} // namespace PDFParser
