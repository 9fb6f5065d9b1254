#pragma once

// The steps of the UI's texts over UTF-8: decoding one character and moving
// a caret by characters and by words. Positions are byte offsets; CR LF
// counts as one character (a line feed).
//
// Utf8Next accepts a well-formed sequence only: continuation bytes must be
// 10xxxxxx, and an overlong form, a surrogate (U+D800 to U+DFFF) or a value
// above U+10FFFF is malformed, as are a stray continuation byte, a bad lead
// byte and a sequence cut by the end. Malformed input and the end of the
// text both give 0 and leave the position; layout ends there. The caret
// steps move over a malformed byte one byte at a time and never land inside
// a well-formed character.
//
// Word moves: tab, line feed and the code points 32 to 47, 58 to 64, 91 to
// 96 and 123 to 126 separate words; everything else (letters, digits, all
// non-ASCII, the other control codes) is a word character.
//
// Pure functions; any thread.

#include <cstdint>
#include <string_view>

namespace ke::ui
{
// The code point at pos, advancing pos past it.
uint32_t Utf8Next(std::string_view text, uint64_t& pos);
// The offset after the character at pos; the text size at or past the end.
uint64_t NextCharPos(std::string_view text, uint64_t pos);
// The offset of the character before pos; 0 for 0 and 1.
uint64_t PrevCharPos(std::string_view text, uint64_t pos);
// The end of the word at or after pos (leading separators are skipped).
uint64_t NextWordPos(std::string_view text, uint64_t pos);
// The start of the word before pos.
uint64_t PrevWordPos(std::string_view text, uint64_t pos);
bool IsWordSeparator(uint32_t codePoint);
} // namespace ke::ui
