/*
 * Each constructor takes its bytes by value and moves them on, so a caller that hands over a
 * temporary copies nothing.
 */
#include "Core/Asset/AssetContent.h"

#include <utility>

namespace ke
{
BinData::BinData(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}

FontFile::FontFile(std::string bytes) : content(std::move(bytes)) {}

AudioFile::AudioFile(std::string bytes) : content(std::move(bytes)) {}

ShaderFile::ShaderFile(std::string bytes) : content(std::move(bytes)) {}
} // namespace ke
