// The library's settings beside the log level. They are read once, with the level, from the
// settings file through the companion library (see Common/tvcmn/tvcmn.cpp); a program that
// links the library's C++ side (the command, tests) may set them before a recovery.
//
//     FullFidelity=1        carry what the default mode drops by design (masks, groups, ...)
//     DecodeBudgetMiB=1024  decoded bytes one recovery may hold; 0 or absent: the default
//     Threads=0             worker threads (compression, decoding ahead); 0 or absent: one
//                           per core; 1: no decoding ahead
//     DecodeAhead=1         workers inflate and check page contents and check images and
//                           forms ahead of the reading thread; 0: the reading thread alone
//     WriteAhead=1          0: the writer makes the texts of finished objects itself, not
//                           workers while the pages go on
//     MapSource=1           the source is read through a private mapping of the file; 0: it
//                           is read whole into memory
#pragma once

#include <cstdint>
#include <string>

namespace settings {

// Off by default: the output carries what the default conversions carry. On: images and forms
// keep their masks, intents and groups, and later conversions keep what they would drop.
bool FullFidelity();
void SetFullFidelity(bool on);

// Decoded bytes a whole recovery may hold, for a source of `sourceSize` bytes: the setting when
// one is given, else max(768 MiB, 8 x the source).
uint64_t DecodeBudget(uint64_t sourceSize);
// 0 gives back the default rule.
void SetDecodeBudget(uint64_t bytes);

// Worker threads for compression and for decoding streams ahead of the reading thread; 0 means
// one per core. 1 decodes nothing ahead.
unsigned Threads();
void SetThreads(unsigned threads);

// On by default (and with Threads not 1): workers inflate the page contents the page tree names,
// a few pages ahead of the reading thread, and check them as page content, so that it finds
// them decoded and checked, and they check the stored data of the images and forms of the pages
// ahead of their conversion. Off: the reading thread decodes and checks every stream itself.
// The output and the log are the same either way.
bool DecodeAhead();
void SetDecodeAhead(bool on);

// Off by default: the writing thread makes the text of every finished object itself. On (and
// Threads not 1): worker threads make the texts of a stretch of finished objects, which the
// writing thread then writes in order. The output is the same either way; so far it gains
// too little to be the default.
bool WriteAhead();
void SetWriteAhead(bool on);

// On by default: the source file is seen through a private mapping, whose pages the reading
// side gives back to the system as it goes (they are read again from the file when needed), so
// the image does not stay whole in memory. Off, or where a file cannot be mapped: it is read
// whole into memory. The output and the log are the same either way.
bool MapSource();
void SetMapSource(bool on);

// Applies one `key`=`value` pair as read from the settings file; unknown keys are ignored.
// Values are words: 1/0, yes/no, true/false, on/off, or decimal numbers.
void Apply(const std::string& key, const std::string& value);

// The keys Apply knows, for the reader of the settings file; ends with a null.
extern const char* const kKeys[];

} // namespace settings
