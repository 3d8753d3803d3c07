// JSON text for the command's --json lines.
#pragma once

#include <string>

namespace cli {

// `text` as a JSON string, quotes included. Valid UTF-8 passes through; '"', '\' and the
// control characters (below U+0020, and U+007F) are escaped. A byte that is not part of a valid
// UTF-8 sequence (a file name in another encoding) becomes the escape \udcXX, XX its value in
// hex: the lone low surrogate that Python's "surrogateescape" error handler reads back into the
// same byte (os.fsencode gives the original name).
std::string JsonString(const std::string& text);

} // namespace cli
