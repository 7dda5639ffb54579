#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::boot {

// Outside text (a version, a message of the run time, a resource's text) as part of one line
// of a log, an explanation or a record, for a person to read. Each character that would break
// the line or hide what is there is written as an escape: line ends and tabs as \n \r \t,
// other control bytes and bytes that are no UTF-8 as \xHH, and the invisible or line-breaking
// characters U+0080-U+00A0, U+200B, U+2028, U+2029 and U+FEFF as \uXXXX. Everything else,
// a backslash too, stays as it is, so that an escaped text comes out of a second pass
// unchanged (records are read back through it). The result has at most `max_bytes` bytes
// (a bound below 3 counts as 3): a longer one ends with "..." and never cuts an escape or a
// character.
std::string one_line(std::string_view text, std::size_t max_bytes);

}  // namespace tarn::boot
