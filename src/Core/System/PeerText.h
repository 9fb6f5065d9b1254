#pragma once

// Text that came from a peer (a name, a path, a line it sent), made safe to
// put into a log line: it can neither start a line of its own nor drive a
// terminal. The result is printable ASCII and valid UTF-8 above U+009F only:
//   NUL "\0", CR "\r", LF "\n", TAB "\t", backslash "\\" (so that a peer
//   cannot forge an escape), any other C0 control, DEL, a UTF-8 C1 control
//   (U+0080 to U+009F) and every byte that is not part of valid UTF-8 as
//   "\xhh" per byte (two lower-case hex digits).
// Pure: any thread.

#include <string>
#include <string_view>

namespace ke
{
std::string EscapePeerText(std::string_view text);

// The same for a text of several lines that has to stay readable (a script's
// log text, an error with its stack traceback): LF and TAB stay as they are,
// and a line that follows an LF and starts with neither TAB nor a blank gets
// one TAB put in front, so that no line of the text can pass for a record of
// its own (records start with '[').
std::string EscapePeerLines(std::string_view text);

// The length of the valid UTF-8 sequence at text[i] (1 for ASCII), or 0 when
// the bytes there are not one: overlong forms, surrogates and values above
// U+10FFFF are not.
size_t Utf8SequenceLength(std::string_view text, size_t i);

// The first limit bytes of a longer text, cut before a character rather than
// inside one, then " ... (N more bytes)" with N the bytes left out; a text
// of at most limit bytes is returned whole. A character takes four bytes at
// most: the cut steps back over at most three continuation bytes (a longer
// run is no UTF-8, and stepping back over it would leave out the text).
std::string CutWithCount(std::string_view text, size_t limit);
} // namespace ke
