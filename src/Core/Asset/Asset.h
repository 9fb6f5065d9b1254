#pragma once

// The record of one asset file: its names and paths, whether its file is
// gone, and its text once read. Held through std::shared_ptr by its asset
// source and by every other owner.

#include <string>

namespace ke
{
class Asset
{
public:
    // `relpath` is '/'-separated below the root of the asset's source;
    // `filepath` is the absolute path with '/' separators.
    Asset(std::string relpath, std::string filepath);

    // False when the asset is deleted; true at once when the text cache
    // holds text; otherwise reads the file into the cache.
    bool ReadText();

    // The file name of relpath without its folder and extension.
    std::string name;
    std::string relpath;
    std::string filepath;
    // The text cache: the file's content once read.
    std::string text;
    // The file was removed; the record stays with its source.
    bool deleted = false;
};
} // namespace ke
