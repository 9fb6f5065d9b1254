/*
 * Turns the bytes of a sound file held in memory into samples, through one entry point with a
 * decoder each for MP3 and Ogg Vorbis. DecodeSound refuses empty input and chooses by the path
 * alone, without looking at the bytes. Both decoders check the stream's rate and channel count,
 * then gather samples in a local vector. The caller's DecodedSound is written only after
 * everything has succeeded, so a failed call leaves it as it was.
 */
#include "Audio/AudioDecode.h"

#include "Audio/Mp3MemoryReader.h"
#include "Audio/VorbisOpen.h"
#include "Core/System/Log.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace ke::audio
{
namespace
{
// Returns false so that a decoder can log, set the error and leave in one return statement. The
// error text carries no path; only the log line names the file.
bool TooLong(const std::string& path, int64_t maxFrames, std::string& error)
{
    error = "longer than " + std::to_string(maxFrames) + " frames";
    KE_LOG_ERROR("Audio file '{}' is {}", path, error);
    return false;
}

// Scales by 32768 and rounds, so 0.5 becomes 16384 and -1.0 becomes -32768. 1.0 would give 32768,
// one more than int16_t holds, and is clamped to 32767. The L suffixes match the long from lrint,
// since std::clamp takes one type for all three arguments.
int16_t ToSample(float value)
{
    return static_cast<int16_t>(std::clamp(std::lrint(value * 32768.0f), -32768L, 32767L));
}

bool DecodeVorbis(std::string_view bytes, const std::string& path, int64_t maxFrames, DecodedSound& sound,
                  std::string& error)
{
    int openError = 0;
    const std::unique_ptr<stb_vorbis, void (*)(stb_vorbis*)> vorbis(
        OpenVorbis(bytes, &openError), &stb_vorbis_close);
    if (!vorbis)
    {
        KE_LOG_DEBUG("Loading vorbis file {} {} {}", path, -1, 0);
        KE_LOG_ERROR("Failed to decode ogg/vorbis file '{}'", path);
        error = "Failed to decode ogg/vorbis file: " + path;
        return false;
    }
    const stb_vorbis_info info = stb_vorbis_get_info(vorbis.get());
    // The rate is unsigned in stb_vorbis, and the upper bound keeps the later cast to int32_t from
    // changing it.
    if (info.channels <= 0 || info.sample_rate <= 0 || info.sample_rate > INT32_MAX)
    {
        KE_LOG_ERROR("Invalid ogg/vorbis format '{}' (channels={} rate={})", path, info.channels, info.sample_rate);
        error = "Invalid ogg/vorbis format: " + path + " (channels=" + std::to_string(info.channels) +
                " rate=" + std::to_string(info.sample_rate) + ")";
        return false;
    }
    std::vector<int16_t> samples;
    for (;;)
    {
        int channels = 0;
        float** output = nullptr;
        const int frames = stb_vorbis_get_frame_float(vorbis.get(), &channels, &output);
        if (frames <= 0)
            break;
        // Tested before the frames are added, so the vector never holds more than the limit: with
        // maxFrames 1000 and 900 samples held, 100 more frames pass and 101 are refused.
        if (static_cast<int64_t>(samples.size()) + frames > maxFrames)
            return TooLong(path, maxFrames, error);
        for (int i = 0; i < frames; ++i)
            samples.push_back(ToSample(output[0][i]));
    }
    KE_LOG_DEBUG("Loading vorbis file {} {} {}", path, samples.size(), info.sample_rate);
    if (samples.empty())
    {
        KE_LOG_ERROR("Failed to decode ogg/vorbis file '{}'", path);
        error = "Failed to decode ogg/vorbis file: " + path;
        return false;
    }
    sound.samples = std::move(samples);
    sound.rate = static_cast<int32_t>(info.sample_rate);
    sound.channels = info.channels;
    return true;
}

struct Mpg123Deleter
{
    void operator()(mpg123_handle* handle) const
    {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

bool DecodeMp3(std::string_view bytes, const std::string& path, int64_t maxFrames, DecodedSound& sound,
               std::string& error)
{
    auto fail = [&](int code)
    {
        KE_LOG_ERROR("Failed to decode mp3 file '{}' (mp3dec error {})", path, code);
        error = "Failed to decode mp3 file: " + path + " (mp3dec error " + std::to_string(code) + ")";
        return false;
    };
    // The static runs mpg123_init once, at the first MP3, and keeps its result, so a failure there
    // fails every later MP3 with the same code.
    static const int initialised = mpg123_init();
    if (initialised != MPG123_OK)
        return fail(initialised);
    int code = MPG123_OK;
    const std::unique_ptr<mpg123_handle, Mpg123Deleter> mp3(mpg123_new(nullptr, &code));
    if (!mp3)
        return fail(code);
    // The rate and channels are fixed below.
    SetUpMp3Decoder(mp3.get());
    Mp3MemoryReader reader{bytes};
    // The reader is declared after the handle and so is destroyed before it. With a null cleanup
    // callback, closing the handle does not call back into the reader.
    if ((code = mpg123_replace_reader_handle(mp3.get(), &ReadMemory, &SeekMemory, nullptr)) != MPG123_OK ||
        (code = mpg123_open_handle(mp3.get(), &reader)) != MPG123_OK)
        return fail(code);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if ((code = mpg123_getformat(mp3.get(), &rate, &channels, &encoding)) != MPG123_OK)
        return fail(mpg123_errcode(mp3.get()) != MPG123_OK ? mpg123_errcode(mp3.get()) : code);
    if (channels < 1 || rate < 1)
    {
        KE_LOG_ERROR("Invalid mp3 format '{}' (channels={} hz={})", path, channels, rate);
        error = "Invalid mp3 format: " + path + " (channels=" + std::to_string(channels) +
                " hz=" + std::to_string(rate) + ")";
        return false;
    }
    // The first format stays: a stream that changes it later is resampled
    // or remixed by the decoder, never handed on in another layout.
    mpg123_format_none(mp3.get());
    mpg123_format(mp3.get(), rate, channels, MPG123_ENC_SIGNED_16);

    std::vector<int16_t> samples;
    for (;;)
    {
        off_t frameNumber = 0;
        unsigned char* audio = nullptr;
        size_t size = 0;
        code = mpg123_decode_frame(mp3.get(), &frameNumber, &audio, &size);
        if (code == MPG123_DONE)
            break;
        // This result announces a format and brings no audio; the frame comes with a later call.
        if (code == MPG123_NEW_FORMAT)
            continue;
        if (code != MPG123_OK)
            return fail(code);
        // The size counts bytes over all channels: 4608 bytes of stereo are 4608 / (2 * 2) = 1152
        // frames.
        const size_t frames = size / (sizeof(int16_t) * static_cast<size_t>(channels));
        if (static_cast<int64_t>(samples.size() + frames) > maxFrames)
            return TooLong(path, maxFrames, error);
        for (size_t i = 0; i < frames; ++i)
        {
            int16_t first = 0;
            std::memcpy(&first, audio + i * sizeof(int16_t) * static_cast<size_t>(channels), sizeof(first));
            samples.push_back(first);
        }
    }
    // The loop gets here only on MPG123_DONE, so a file that ends without any audio reports
    // MPG123_ERR.
    if (samples.empty())
        return fail(code == MPG123_DONE ? MPG123_ERR : code);
    // The count of samples over all channels, as decoded.
    KE_LOG_DEBUG("Loading mp3 file {} {} {}", path, samples.size() * static_cast<size_t>(channels), rate);
    sound.samples = std::move(samples);
    sound.rate = static_cast<int32_t>(rate);
    sound.channels = channels;
    return true;
}
} // namespace

bool DecodeSound(std::string_view bytes, const std::string& path, int64_t maxFrames, DecodedSound& sound,
                 std::string& error)
{
    if (bytes.empty())
    {
        KE_LOG_ERROR("Audio file is empty '{}'", path);
        error = "Audio file is empty: " + path;
        return false;
    }
    // The length test comes first because size() - 4 would wrap for a shorter path and compare
    // would throw. The match is case-sensitive, so "a.MP3" goes to the Vorbis decoder.
    const bool mp3 = path.size() >= 4 && path.compare(path.size() - 4, 4, ".mp3") == 0;
    return mp3 ? DecodeMp3(bytes, path, maxFrames, sound, error) : DecodeVorbis(bytes, path, maxFrames, sound, error);
}
} // namespace ke::audio
