#pragma once

// The 128-bit identifier of assets, scene objects, components, windows and
// sessions. Text form: 32 lower-case hex digits, `hi` first. Binary form: the
// 128-bit number in little-endian byte order (`lo`, then `hi`). Tree form: the
// node's value is the text form. The zero Guid means "no id".

#include "Core/KEType/DataFwd.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ke
{
struct Guid
{
    uint64_t hi = 0;
    uint64_t lo = 0;

    // A new id from a cipher stream keyed from the operating system's random
    // source: not to be guessed from other ids.
    static Guid Generate();

    std::string ToHexString() const;
    // Accept 32 hex digits in either case, with '-' anywhere, optionally in
    // braces; anything else gives the zero Guid.
    static Guid FromHexString(std::string_view text);
    static Guid ParseHexString(const char* text);

    void SaveXFile(std::string& bytes) const;
    // Throws "XFile: File data load failed." when fewer than 16 bytes remain,
    // leaving the Guid and the read position unchanged.
    void LoadXFile(XFile& file);
    // The node's value holds the text form; text that is no Guid loads as
    // the zero Guid.
    void XSer(XNode& node);

    friend bool operator==(const Guid&, const Guid&) = default;
};
} // namespace ke
