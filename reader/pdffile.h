// The reading-side document: the whole source file loaded into one zero-terminated memory image,
// and the results of the passes that read it.
//
// Construction is pass 1: it opens the source, checks that twice its size is free on the
// source's volume and reads it whole. The later steps (object scan, trailer search, encryption,
// document information, page tree) fill the document in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LLFile;

namespace PDFParser {

class CPDFFile {
public:
    // Pass 1. When the source cannot be opened, the open-failure flag of the call is raised and
    // the document stays empty. A source of 4 GiB or more, a failed free-space query, too
    // little free space and too little memory are raised as status errors.
    explicit CPDFFile(const char* sourcePath);
    virtual ~CPDFFile();
    CPDFFile(const CPDFFile&) = delete;
    CPDFFile& operator=(const CPDFFile&) = delete;

    // The image: Size() bytes followed by a zero byte.
    const char* Image() const { return image_.data(); }
    char* MutableImage() { return image_.data(); }
    uint64_t Size() const { return size_; }
    const char* SourcePath() const { return sourcePath_; }

    // Pass 2 steps.
    void FindFileObjects();
    size_t ObjectCount() const { return objectCount_; }
    long TrailerPosition() const { return trailerPosition_; }
    void SetTrailerPosition(long position) { trailerPosition_ = position; }
    bool HasCatalog() const { return hasCatalog_; }
    bool GetIsLinearized();
    long FindLastTrailer();
    long FindTrailerAfterFirstObject();
    int GetIsEncrypted(const char* password);
    bool Encrypted() const { return encrypted_; }
    void PrepareEncryptedStreams();
    int GetInfo();

    // Pass 3.
    int Parse();
    // Pass 4: true when the output file was written.
    bool WriteParsedFile(const char* outputPath);

private:
    void CheckDiskSpace();

    const char* sourcePath_;
    std::unique_ptr<LLFile> file_;
    std::vector<char> image_;
    uint64_t size_ = 0;
    size_t objectCount_ = 0;
    long trailerPosition_ = 0;
    bool hasCatalog_ = false;
    bool linearized_ = false;
    bool encrypted_ = false;
};

} // namespace PDFParser
