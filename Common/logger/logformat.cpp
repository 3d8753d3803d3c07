/*
 * Formats a printf-style line in one pass over the format string, straight into the caller's
 * buffer. Plain text is copied in runs; a conversion is parsed as flags, width, precision, size
 * and letter, its digits are built backwards in a small local array, and PutField pads and copies
 * the result. Room is checked before each write, so one byte is left for the closing zero. On -1
 * the buffer may hold an unfinished text without a zero and some arguments are consumed, which is
 * why the caller must pass a copy of its va_list.
 */
#include "Common/logger/logformat.h"

#include <cstdint>
#include <cstring>

namespace logformat {

namespace {

// The digits of `value`, written backwards ending at `end`; returns the first.
char* Decimal(char* end, unsigned long long value) {
    // The two digits of v stand at 2 * v, so one division yields two digits. For 1234 the loop
    // writes "34" from offset 68 and leaves 12, which the last step writes from offset 24.
    static const char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930"
                                 "31323334353637383940414243444546474849505152535455565758596061"
                                 "62636465666768697071727374757677787980818283848586878889909192"
                                 "93949596979899";
    while (value >= 100) {
        const unsigned pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        *--end = kPairs[pair + 1];
        *--end = kPairs[pair];
    }
    if (value >= 10) {
        const unsigned pair = static_cast<unsigned>(value) * 2;
        *--end = kPairs[pair + 1];
        *--end = kPairs[pair];
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

// Works from the lowest four bits up, ending at `end` as Decimal does. The body runs before the
// test, so 0 still gives one digit.
char* Hexadecimal(char* end, unsigned long long value, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        *--end = digits[value & 15];
        value >>= 4;
    } while (value != 0);
    return end;
}

// The write position never passes `end`. Fill and Put do not check this themselves: callers must
// ask Room first for all they are about to write.
struct COut {
    char* at;
    char* end; // the last byte, kept for the closing zero

    bool Room(size_t n) const { return static_cast<size_t>(end - at) >= n; }
    void Fill(char c, size_t n) {
        for (; n > 0; --n)
            *at++ = c;
    }
    void Put(const char* text, size_t n) {
        std::memcpy(at, text, n);
        at += n;
    }
};

// One field: `text` of `n` bytes after `sign` (0 for none), padded to `width` on the left with
// spaces or zeros, or on the right with spaces.
bool PutField(COut* out, char sign, const char* text, size_t n, size_t width, bool left,
              bool zeros) {
    const size_t own = n + (sign ? 1 : 0);
    const size_t pad = width > own ? width - own : 0;
    // The whole field is checked at once, so a field that does not fit leaves nothing behind.
    if (!out->Room(own + pad)) return false;
    if (!left && !zeros) out->Fill(' ', pad);
    if (sign) *out->at++ = sign;
    // Zeros go after the sign and spaces before it: -42 in width 6 gives "-00042" with zeros, "
    // -42" with spaces and "-42   " when left-aligned.
    if (!left && zeros) out->Fill('0', pad);
    out->Put(text, n);
    if (left) out->Fill(' ', pad);
    return true;
}

} // namespace

int Format(char* out, size_t capacity, const char* format, va_list args) {
    if (!out || capacity == 0 || !format) return -1;
    COut o{out, out + capacity - 1};
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            // The text up to the next conversion in one piece (the library's scan is the fast
            // one for a single byte).
            const size_t n = std::strcspn(p, "%");
            // A text that does not fit is refused, not cut; the cutting is left to vsnprintf.
            if (!o.Room(n)) return -1;
            o.Put(p, n);
            p += n;
            continue;
        }
        ++p; // the '%'
        if (*p == '%') {
            if (!o.Room(1)) return -1;
            *o.at++ = '%';
            ++p;
            continue;
        }
        bool left = false;
        bool zeros = false;
        // Flags may come in either order and repeat. In "%010d" the first 0 is taken here and "10"
        // is left as the width. Another flag, such as '+', is not consumed and ends up as an
        // unknown conversion.
        for (;; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                zeros = true;
            else
                break;
        }
        size_t width = 0;
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + static_cast<size_t>(*p - '0');
            // Checked after each digit, so the number stays small and a long run of digits cannot
            // overflow it.
            if (width > 4096) return -1;
            ++p;
        }
        bool hasPrecision = false;
        size_t precision = 0;
        if (*p == '.') {
            // A point without digits means precision 0, so "%.s" writes no characters.
            hasPrecision = true;
            ++p;
            while (*p >= '0' && *p <= '9') {
                precision = precision * 10 + static_cast<size_t>(*p - '0');
                if (precision > 1000000) return -1;
                ++p;
            }
        }
        int size = 0; // 1: l, 2: ll, 3: z
        if (*p == 'l') {
            ++p;
            size = 1;
            if (*p == 'l') {
                ++p;
                size = 2;
            }
        } else if (*p == 'z') {
            ++p;
            size = 3;
        }
        const char conversion = *p;
        // The format ended inside a conversion. Returning here keeps the step below from moving
        // past the closing zero.
        if (conversion == '\0') return -1;
        ++p;
        if (left) zeros = false; // '-' wins over '0'
        // A 64-bit value needs at most 20 decimal digits, and PutField writes the sign separately.
        char digits[32];
        char* const digitsEnd = digits + sizeof digits;
        switch (conversion) {
        case 'd':
        case 'i': {
            if (hasPrecision) return -1;
            long long value;
            // The type read must match the size given in the format, or this argument and those
            // after it would be misread.
            if (size == 0)
                value = va_arg(args, int);
            else if (size == 1)
                value = va_arg(args, long);
            else if (size == 2)
                value = va_arg(args, long long);
            else
                value = va_arg(args, ptrdiff_t);
            // Negating as unsigned also works for the smallest long long, whose magnitude
            // 9223372036854775808 does not fit the signed type.
            const unsigned long long magnitude = value < 0
                                                     ? 0ULL - static_cast<unsigned long long>(value)
                                                     : static_cast<unsigned long long>(value);
            const char* first = Decimal(digitsEnd, magnitude);
            if (!PutField(&o, value < 0 ? '-' : 0, first, static_cast<size_t>(digitsEnd - first),
                          width, left, zeros))
                return -1;
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            if (hasPrecision) return -1;
            unsigned long long value;
            if (size == 0)
                value = va_arg(args, unsigned);
            else if (size == 1)
                value = va_arg(args, unsigned long);
            else if (size == 2)
                value = va_arg(args, unsigned long long);
            else
                value = va_arg(args, size_t);
            const char* first = conversion == 'u'
                                    ? Decimal(digitsEnd, value)
                                    : Hexadecimal(digitsEnd, value, conversion == 'X');
            if (!PutField(&o, 0, first, static_cast<size_t>(digitsEnd - first), width, left, zeros))
                return -1;
            break;
        }
        case 's': {
            // "%ls" would take a wide string, so any size is refused. "%-05s" passes, because '-'
            // has already cleared the zero flag.
            if (size != 0 || zeros) return -1;
            const char* text = va_arg(args, const char*);
            if (!text) return -1;
            size_t n;
            if (hasPrecision) {
                n = 0;
                // The count is tested before the byte is read, so with a precision the text needs
                // no closing zero within that many bytes.
                while (n < precision && text[n] != '\0')
                    ++n;
            } else {
                n = std::strlen(text);
            }
            if (!PutField(&o, 0, text, n, width, left, false)) return -1;
            break;
        }
        case 'c': {
            if (size != 0 || zeros || hasPrecision) return -1;
            // A char passed through "..." arrives promoted to int.
            const char c = static_cast<char>(va_arg(args, int));
            if (c == '\0') return -1; // the text would end there: the length says otherwise
            if (!PutField(&o, 0, &c, 1, width, left, false)) return -1;
            break;
        }
        default:
            return -1;
        }
    }
    *o.at = '\0';
    // Room has kept the position at or before the reserved last byte, so the zero fits even when
    // the text fills the buffer.
    return static_cast<int>(o.at - out);
}

} // namespace logformat
