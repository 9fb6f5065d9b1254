#pragma once

// Opens an Ogg Vorbis stream over bytes in memory, for both decoders, or
// gives null with stb_vorbis's error code.
//
// stb_vorbis frees a comment header it could not read wrongly: it walks
// the whole list the header claims, also when the list itself could not be
// made. So the comment header is checked first, in the Ogg pages of the
// first stream: the packet must be whole, and its vendor text, its comment
// count and every comment must lie inside it. A stream that fails the check
// does not open (VORBIS_invalid_setup), nor do bytes of 2 GiB or more.

#include <string_view>

struct stb_vorbis;

namespace ke::audio
{
stb_vorbis* OpenVorbis(std::string_view bytes, int* error);
} // namespace ke::audio
