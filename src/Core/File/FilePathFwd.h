#pragma once

// The forward form of ke::FilePath, for headers that only pass paths by
// reference: it names the type without the whole of <filesystem>. Code that
// builds, copies or calls a FilePath includes FilePath.h.

#if __has_include(<bits/fs_fwd.h>)
#include <bits/fs_fwd.h>
#else
#include <filesystem>
#endif

namespace ke
{
// A file-system path. On Linux it holds UTF-8 and '/' is the only separator,
// so the text of a path is also its UTF-8 form.
using FilePath = std::filesystem::path;
} // namespace ke
