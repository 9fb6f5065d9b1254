#pragma once

#include <filesystem>

namespace ke
{
// A file-system path. On Linux it holds UTF-8 and '/' is the only separator,
// so the text of a path is also its UTF-8 form.
using FilePath = std::filesystem::path;
} // namespace ke
