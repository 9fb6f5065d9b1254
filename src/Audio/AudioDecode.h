#pragma once

// Whole-file decoding of sound assets into 16-bit mono: the first channel of
// every frame is kept, channels are not mixed. A path whose last four
// characters are exactly ".mp3" is MP3 (libmpg123, 16-bit output in the one
// format the stream starts with); every other path is Ogg Vorbis
// (stb_vorbis). Decoding goes frame by frame and stops once the sound passes
// maxFrames, so a huge or hostile file never takes more than that much
// memory.
//
// Failures return false, set the error text and log one error line of
// their own ("Audio file is empty 'P'", "Failed to decode mp3 file 'P'
// (mp3dec error N)", ...: the path in quotes where the text has it after a
// colon); nothing is thrown. A decoded Vorbis or MP3 file logs "Loading
// vorbis file P FRAMES RATE" or "Loading mp3 file P SAMPLES RATE" (samples
// over all channels) at debug level. The error texts, with P the path:
//   "Audio file is empty: P"
//   "Failed to decode mp3 file: P (mp3dec error N)"  N: libmpg123's code
//   "Invalid mp3 format: P (channels=C hz=R)"
//   "Failed to decode ogg/vorbis file: P"
//   "Invalid ogg/vorbis format: P (channels=C rate=R)"
//   "longer than N frames"                           past maxFrames

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ke::audio
{
// Ten minutes at 48 kHz.
inline constexpr int64_t kDefaultMaxSoundFrames = 10 * 60 * 48000;
// What the decoded sounds of one device may take together: about nine of
// the longest.
inline constexpr uint64_t kDefaultSoundBufferBudget = uint64_t{512} << 20;

struct DecodedSound
{
    // One sample per frame.
    std::vector<int16_t> samples;
    int32_t rate = 0;
    // Of the file; the samples are the first channel's.
    int32_t channels = 0;
};

bool DecodeSound(std::string_view bytes, const std::string& path, int64_t maxFrames, DecodedSound& sound,
                 std::string& error);
} // namespace ke::audio
