// A quick formatter for the log's printf-style lines. It writes what vsnprintf writes for the
// conversions the log's lines use: %d %i %u %x %X %c %s and %%, with the flags '-' and '0', a
// width, a precision for %s only, and the sizes l, ll and z. Anything else (another
// conversion or flag, '*', a null %s, a zero %c, a text longer than the buffer) is left to
// vsnprintf: the formatter then says so, and the caller formats the same arguments again from a
// copy.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace logformat {

// Formats into out[0, capacity) with a closing zero. Returns the length written (without the
// zero), or -1 when vsnprintf must do it; `args` is then spent partly.
int Format(char* out, size_t capacity, const char* format, va_list args);

} // namespace logformat
