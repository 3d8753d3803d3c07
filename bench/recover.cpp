// Recovers a large generated document whose cross-reference table is broken and prints the
// throughput and the peak memory of the process. Run by hand:
//     bench_recover [pages] [kilobytes of content per page]
// (defaults 400 pages of 80 KB: a source of about 32 MB).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench.h"
#include "platform/platform.h"

namespace {

class Writer {
public:
    explicit Writer(std::unique_ptr<platform::File> file) : file_(std::move(file)) {}
    bool Put(const std::string& text) {
        if (!file_ || !file_->Write(text.data(), text.size())) return false;
        size_ += text.size();
        return true;
    }
    uint64_t Size() const { return size_; }
    bool Close() {
        bool ok = file_ && file_->Flush();
        file_.reset();
        return ok;
    }

private:
    std::unique_ptr<platform::File> file_;
    uint64_t size_ = 0;
};

// The page's content: text lines and strokes until it holds about `bytes` bytes.
std::string PageContent(int page, size_t bytes) {
    std::string content;
    content.reserve(bytes + 128);
    char line[160];
    for (int i = 0; content.size() < bytes; ++i) {
        int y = 760 - (i % 70) * 10;
        std::snprintf(line, sizeof line,
                      "BT /F1 9 Tf 40 %d Td (Page %d, line %d: the quick brown fox) Tj ET\n"
                      "%d %d m %d %d l S\n",
                      y, page + 1, i + 1, 30, y - 2, 580, y - 2);
        content += line;
    }
    return content;
}

// A document of `pages` pages whose cross-reference table is overwritten with junk and whose
// startxref points nowhere. Returns the size written, 0 on failure.
uint64_t Generate(const std::string& path, int pages, size_t contentBytes) {
    Writer out(platform::OpenFile(path, platform::OpenMode::kTruncate));
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(10 + 2 * i) + " 0 R ";
    bool ok =
        out.Put("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n") &&
        out.Put("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n") &&
        out.Put("2 0 obj\n<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids +
                "] /MediaBox [0 0 612 792] >>\nendobj\n") &&
        out.Put("3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n") &&
        out.Put("4 0 obj\n<< /Title (Benchmark document) /Producer (bench_recover) >>\n"
                "endobj\n");
    for (int i = 0; ok && i < pages; ++i) {
        int page = 10 + 2 * i;
        std::string content = PageContent(i, contentBytes);
        ok = out.Put(std::to_string(page) + " 0 obj\n<< /Type /Page /Parent 2 0 R /Contents " +
                     std::to_string(page + 1) +
                     " 0 R /Resources << /Font << /F1 3 0 R >> >> >>\nendobj\n") &&
             out.Put(std::to_string(page + 1) + " 0 obj\n<< /Length " +
                     std::to_string(content.size()) + " >>\nstream\n" + content +
                     "\nendstream\nendobj\n");
    }
    // The table that should follow is junk of the right length.
    int objects = 11 + 2 * pages;
    std::string junk = "xref\n0 " + std::to_string(objects) + "\n";
    for (int i = 0; i < objects * 20; ++i)
        junk += static_cast<char>(33 + (i * 37 + 11) % 94);
    ok = ok && out.Put(junk) &&
         out.Put("\ntrailer\n<< /Size " + std::to_string(objects) +
                 " /Root 1 0 R /Info 4 0 R >>\nstartxref\n123456789\n%%EOF\n");
    uint64_t size = out.Size();
    return out.Close() && ok ? size : 0;
}

} // namespace

int main(int argc, char** argv) {
    int pages = argc > 1 ? std::atoi(argv[1]) : 400;
    size_t kilobytes = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 80;
    if (pages < 1 || kilobytes < 1) {
        std::fprintf(stderr, "usage: bench_recover [pages] [kilobytes per page]\n");
        return 2;
    }
    const bench::Scratch scratch("docmend-bench");
    if (!scratch.Ok()) {
        std::fprintf(stderr, "cannot create %s\n", scratch.Folder().c_str());
        return 1;
    }
    std::string source = scratch.Path("large.pdf");
    uint64_t size = Generate(source, pages, kilobytes * 1024);
    if (size == 0) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }
    const bench::Timing run = bench::TimeRecovery(source, scratch);

    double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("source: %d pages, %.1f MiB, cross-reference table broken\n", pages, mib);
    std::printf("status %d, recovered file %.1f MiB\n", run.status,
                static_cast<double>(run.written) / (1024.0 * 1024.0));
    std::printf("time %.3f s, %.1f MiB/s\n", run.seconds, mib / run.seconds);
    if (run.peak >= 0)
        std::printf("peak memory %.1f MiB (%.1f MiB before the recovery)\n", run.peak,
                    run.peakBefore);
    else
        std::printf("peak memory: not measured on this system\n");
    return run.status == 0 ? 0 : 1;
}
