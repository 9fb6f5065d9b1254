#pragma once

// Where a VoxelData's .kv files live: every relative voxel path names a file
// under the Corvane's "Voxels" folder. Scripts and tools hand these paths in,
// so a path that would reach outside that folder (absolute, through "..", or
// through a symlink inside the folder that leads out) is refused before
// anything touches the disk. Pure text and file-system look-ups; no throws.

#include <string>

namespace ke::scene
{
// The Corvane folder text (with its trailing '/') + "Voxels/" + the relative
// path; ".kv" is appended unless the lower-case extension (the text after the
// last '.' that follows the last '/') is exactly "kv".
std::string ResolveVoxelPath(const std::string& corvaneFolder, const std::string& relativePath);

// True when the relative path is not absolute, has no ".." element, and its
// resolved file, with every symlink of its existing part followed, stays
// inside the Voxels folder (itself followed through its symlinks).
bool VoxelPathStaysInFolder(const std::string& corvaneFolder, const std::string& relativePath);
} // namespace ke::scene
