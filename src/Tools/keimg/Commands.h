#pragma once

// The subcommands of keimg. Each receives the arguments after its name,
// prints its results to stdout (the program's log lines go there too) and
// returns the exit status: 0 done, 1 the image could not be read or
// written (after one line on stderr that names the reason), 2 bad arguments
// (after printing its usage to stderr).

#include "Core/System/LogSetup.h"

#include <span>
#include <string_view>

namespace ke::keimg
{
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadArguments = 2;

// "keimg: cannot {what} {path}: {reason}" on stderr, the reason being the
// first problem logged since the command began, else `otherwise`; gives
// kFailed.
inline int Refused(const char* what, std::string_view path, const char* otherwise = "no reason given")
{
    PrintToolFailure("keimg", what, path, otherwise);
    return kFailed;
}

// keimg info FILE: the format, the cube flag and every level's size, offset
// in the image's bytes and byte count.
int Info(std::span<const std::string_view> arguments);

// keimg topng IN OUT.png [--max W H] and keimg tojpg IN OUT.jpg [--max W H]
// [--quality Q]: IN is any file ke::Image loads whose pixels are 8-bit RGB or
// RGBA. The output shows the picture the right way up whatever row order the
// decoder keeps, scaled down to fit W x H when --max is given (0 leaves an
// axis free), JPEG at quality Q (1..100, default 92). A failure is one line on
// stderr.
int ToPng(std::span<const std::string_view> arguments);
int ToJpg(std::span<const std::string_view> arguments);

// keimg convert IN FORMAT OUT: converts every level of IN to the pixel
// format of that registered name (RGBA8888, DXT1_with_ALPHA ...), prints the
// format and the levels, and writes the levels' bytes back to back to OUT.
// A pair without a converter fails (1).
int ConvertFormat(std::span<const std::string_view> arguments);

// keimg resample IN OUT.png --matrix m0,...,m8 --filter nearest|bilinear
// --wrap N: ke::Image::Resample of IN (an 8-bit RGB or RGBA picture) with the
// transform (default the identity), filter (default nearest) and addressing
// mode (default 0, ClampToBorder), into a picture reaching the transformed
// source's far corner (1 to 16384 pixels a side), written as PNG; prints its
// size. A refused resampling fails (1).
int Resample(std::span<const std::string_view> arguments);

// keimg import IN OUT: the voxel tools' import (KvImportImage) of IN; prints
// its result code and the bitmap's flags, and on success the row bytes, rows
// and channels, and writes the bitmap's rows (its row 0 first) to OUT. A
// failed import exits 1.
int Import(std::span<const std::string_view> arguments);

// keimg etc2 IN OUT [--quality Q]: level 0 of IN converted to RGBA8888,
// padded to whole 4 x 4 blocks by repeating the edge pixels, encoded as ETC2
// punch-through blocks at quality Q (default 50), block rows in the order of
// the picture's rows in memory; prints the padded size, the block count and
// the summed error, and writes the blocks to OUT.
int Etc2(std::span<const std::string_view> arguments);

// keimg make-sky OUT.jpg: a clear day sky as a sphere map of 1024 x 512
// pixels (columns from azimuth -180 degrees, the top row the zenith): pale
// blue at the horizon deepening to the zenith, the sun and its glow towards
// (1, 1, 1), brown-grey ground below the horizon; JPEG at quality 92.
int MakeSky(std::span<const std::string_view> arguments);
} // namespace ke::keimg
