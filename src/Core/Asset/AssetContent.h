#pragma once

// The runtime values of the asset types that are the file's bytes as they
// are: binary data, fonts, sounds and shader sources. Each is built once when
// its asset loads and held shared; the code that uses the bytes interprets
// them.

#include <cstdint>
#include <string>
#include <vector>

namespace ke
{
// A ".dat" data file.
struct BinData
{
    BinData() = default;
    explicit BinData(std::vector<uint8_t> bytes);

    std::vector<uint8_t> data;
};

// A font file (TrueType or OpenType).
struct FontFile
{
    FontFile() = default;
    explicit FontFile(std::string bytes);

    std::string content;
};

// A sound file (".ogg", ".mp3"), still encoded.
struct AudioFile
{
    AudioFile() = default;
    explicit AudioFile(std::string bytes);

    std::string content;
};

// A shader source file.
struct ShaderFile
{
    ShaderFile() = default;
    explicit ShaderFile(std::string bytes);

    std::string content;
};
} // namespace ke
