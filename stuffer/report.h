// What one recovery saved and what it lost, counted while pass 4 builds the output document.
//
// The output document owns one report (PDFStuffer::CPDFFile::Report()); every converter that
// has the output at hand counts into it. The driver hands it to the caller with the outcome of
// the recovery (docmend::Recovery::report), and the command prints it.
//
// Counting rules, so that the numbers add up the same way everywhere:
// - Objects are counted once per source object, where it is converted (not once per page that
//   uses it): a logo form shared by 500 pages is one form written.
// - "written" means an output object was made for it; "dropped" means the source named it and
//   the output does not carry it (unreadable, an unknown filter, a cycle, ...).
// - A new kind of converted object adds its own pair of counters here, with a line below.
#pragma once

#include <cstdint>

namespace PDFStuffer {

struct CRecoveryReport {
    // Pages: the page records the reader found, the output pages made from them, and the pages
    // whose content stream was present but could not be read (they are written blank).
    uint32_t pagesFound = 0;
    uint32_t pagesWritten = 0;
    uint32_t pagesUnreadable = 0;

    // Fonts whose program or description was lost and that were replaced by a standard font.
    uint32_t fontsReplaced = 0;

    // Image and form XObjects (thumbnails are not counted).
    uint32_t imagesWritten = 0;
    uint32_t imagesDropped = 0;
    uint32_t formsWritten = 0;
    uint32_t formsDropped = 0;

    // Annotations, patterns and shadings, counted by their converters. A pattern for which the
    // stub pattern stands in (always without full fidelity) is dropped; a shading inside a
    // shading pattern counts as a shading too.
    uint32_t annotationsWritten = 0;
    uint32_t annotationsDropped = 0;
    uint32_t patternsWritten = 0;
    uint32_t patternsDropped = 0;
    uint32_t shadingsWritten = 0;
    uint32_t shadingsDropped = 0;
};

} // namespace PDFStuffer
