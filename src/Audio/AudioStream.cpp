/*
 * Decodes an mp3 or Ogg Vorbis asset piece by piece into OpenAL buffers that the caller supplies.
 * The constructor picks the decoder by file extension and fixes channels, rate and format for the
 * stream's life. If anything fails, it leaves no decoder, and FillBuffers then fills nothing.
 * FillBuffers asks ReadChunk for one chunk per buffer, and ReadChunk calls ReadFrames until the
 * chunk is full, rewinding at the end when looping. Positions and lengths are in frames, one
 * sample for each channel.
 */
#include "Audio/AudioStream.h"

#include "Audio/Mp3MemoryReader.h"
#include "Audio/VorbisOpen.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/System/Log.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <AL/al.h>
#include <AL/alext.h>
#include <mpg123.h>

#include <algorithm>

namespace ke::audio
{
namespace
{
// The OpenAL 16-bit format of a channel count, 0 for counts it cannot play.
ALenum FormatOf(int32_t channels)
{
    switch (channels)
    {
    case 1: return AL_FORMAT_MONO16;
    case 2: return AL_FORMAT_STEREO16;
    case 4: return AL_FORMAT_QUAD16;
    case 6: return AL_FORMAT_51CHN16;
    case 7: return AL_FORMAT_61CHN16;
    case 8: return AL_FORMAT_71CHN16;
    default: return 0;
    }
}
} // namespace

// The handle reads through the address of reader, so both live in one heap object that stays put
// when the unique_ptr is moved. The destructor body closes the handle before reader is destroyed.
struct AudioStream::Mp3
{
    Mp3MemoryReader reader;
    mpg123_handle* handle = nullptr;

    ~Mp3()
    {
        if (handle)
        {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }
};

AudioStream::AudioStream(Asset* asset)
{
    if (!asset)
    {
        KE_LOG_WARN("empty audio asset");
        return;
    }
    asset->EnsureLoaded();
    // An asset of another type, an empty pointer and an empty file all leave m_file unset and
    // share the warning below.
    if (asset->object.GetType() == CoreTypeId::AudioFile)
        if (const auto* file = static_cast<const std::shared_ptr<AudioFile>*>(asset->object.GetObject());
            *file && !(*file)->content.empty())
            m_file = *file;
    const std::string& path = asset->relpath;
    if (!m_file)
    {
        KE_LOG_WARN("Error opening audio file {}", path);
        return;
    }
    // The size test keeps size() - 4 from wrapping on short paths. The comparison is
    // case-sensitive, and every other extension is tried as Vorbis.
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".mp3") == 0)
    {
        mpg123_init();
        int code = MPG123_OK;
        auto mp3 = std::make_unique<Mp3>();
        mp3->reader.bytes = m_file->content;
        mp3->handle = mpg123_new(nullptr, &code);
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mp3->handle)
        {
            SetUpMp3Decoder(mp3->handle);
            // The memory reader must be in place before the handle is opened. The chain stops at
            // the first failure, so code holds the reason that is logged.
            if ((code = mpg123_replace_reader_handle(mp3->handle, &ReadMemory, &SeekMemory, nullptr)) ==
                    MPG123_OK &&
                (code = mpg123_open_handle(mp3->handle, &mp3->reader)) == MPG123_OK &&
                (code = mpg123_getformat(mp3->handle, &rate, &channels, &encoding)) == MPG123_OK)
            {
                // The first format stays for the whole stream.
                mpg123_format_none(mp3->handle);
                // As the only format allowed, it makes mpg123 deliver 16-bit samples, which
                // ReadFrames and the OpenAL formats depend on.
                mpg123_format(mp3->handle, rate, channels, MPG123_ENC_SIGNED_16);
                // Walks the whole file so that the length read below is exact and not an estimate.
                mpg123_scan(mp3->handle);
            }
        }
        if (code != MPG123_OK || channels == 0)
        {
            KE_LOG_WARN("Error opening mp3 file {} {}", code, path);
            ReleaseBytes();
            return;
        }
        m_channels = channels;
        m_rate = static_cast<int32_t>(rate);
        const off_t length = mpg123_length(mp3->handle);
        // mpg123 reports an unknown length as a negative value. It is stored as 0, and Seek then
        // clamps every target to the start.
        m_lengthFrames = length > 0 ? static_cast<int64_t>(length) : 0;
        m_mp3 = std::move(mp3);
    }
    else
    {
        int error = 0;
        m_vorbis = OpenVorbis(m_file->content, &error);
        if (!m_vorbis)
        {
            KE_LOG_WARN("Error opening ogg file {} {}", error, path);
            ReleaseBytes();
            return;
        }
        const stb_vorbis_info info = stb_vorbis_get_info(m_vorbis);
        m_channels = info.channels;
        m_rate = static_cast<int32_t>(info.sample_rate);
        m_lengthFrames = stb_vorbis_stream_length_in_samples(m_vorbis);
    }
    m_format = FormatOf(m_channels);
    if (m_format == 0 || m_rate <= 0)
    {
        // OpenAL would read the interleaved channels as mono: silence instead.
        KE_LOG_ERROR("Invalid number of channels {}", m_channels);
        if (m_vorbis)
            stb_vorbis_close(m_vorbis);
        m_vorbis = nullptr;
        // The decoders go before the bytes they read from. With both gone, HasDecoder is false and
        // the stream stays silent.
        m_mp3.reset();
        ReleaseBytes();
    }
}

void AudioStream::ReleaseBytes()
{
    // Without a decoder nothing reads them again; a music over a large file
    // that does not open would otherwise keep it alive after the asset let
    // it go.
    m_file.reset();
}

AudioStream::~AudioStream()
{
    // Only the Vorbis decoder is closed by hand; the mp3 handle is closed by the destructor of
    // Mp3.
    if (m_vorbis)
        stb_vorbis_close(m_vorbis);
}

bool AudioStream::HasDecoder() const
{
    return m_vorbis || m_mp3;
}

void AudioStream::Rewind()
{
    KE_LOG_DEBUG("Rewind");
    Seek(0);
}

void AudioStream::Seek(int64_t frame)
{
    frame = std::clamp<int64_t>(frame, 0, m_lengthFrames);
    if (m_vorbis)
    {
        if (frame == 0)
            stb_vorbis_seek_start(m_vorbis);
        else
            stb_vorbis_seek(m_vorbis, static_cast<unsigned int>(frame));
    }
    else if (m_mp3)
        mpg123_seek(m_mp3->handle, static_cast<off_t>(frame), SEEK_SET);
}

int32_t AudioStream::ReadFrames(int16_t* into, int32_t frames)
{
    // The Vorbis call takes its room in 16-bit values, hence frames times channels, but returns
    // frames. There must be a decoder: without Vorbis, m_mp3 is used unchecked, and FillBuffers
    // tests for this first.
    if (m_vorbis)
        return stb_vorbis_get_samples_short_interleaved(m_vorbis, m_channels, into, frames * m_channels);
    size_t bytes = 0;
    const int code = mpg123_read(m_mp3->handle, into, static_cast<size_t>(frames) * m_channels * sizeof(int16_t),
                                 &bytes);
    // The end of the file and a format notice can arrive together with decoded data, so they are
    // not treated as failures.
    if (code != MPG123_OK && code != MPG123_DONE && code != MPG123_NEW_FORMAT)
        return 0;
    // mpg123 counts bytes: 4608 bytes of stereo are 4608 / (2 * 2) = 1152 frames.
    return static_cast<int32_t>(bytes / (sizeof(int16_t) * static_cast<size_t>(m_channels)));
}

int32_t AudioStream::ReadChunk(bool loop)
{
    int32_t frames = 0;
    bool justRewound = false;
    while (frames < kChunkFrames)
    {
        // Appends behind the frames already read. If 1000 frames were wanted and 300 were left,
        // the first read gives 300, the next 0, and after a rewind the other 700 come from the
        // start, so a loop has no gap.
        const int32_t read =
            ReadFrames(m_chunk.data() + static_cast<size_t>(frames) * m_channels, kChunkFrames - frames);
        if (read > 0)
        {
            frames += read;
            justRewound = false;
            continue;
        }
        // A file that yields nothing right after a rewind would loop forever.
        if (!loop || justRewound)
            break;
        Rewind();
        justRewound = true;
    }
    return frames;
}

uint32_t AudioStream::FillBuffers(uint32_t count, const uint32_t* names, bool loop, int64_t* frames)
{
    if (!HasDecoder())
        return 0;
    // Sized for a full chunk before any read, because ReadFrames writes straight into it.
    m_chunk.resize(static_cast<size_t>(kChunkFrames) * m_channels);
    uint32_t filled = 0;
    for (; filled < count; ++filled)
    {
        const int32_t read = ReadChunk(loop);
        // The stream has ended or cannot be read. Only the first filled entries of names and
        // frames are then valid.
        if (read == 0)
            break;
        // OpenAL copies the samples, so the same chunk can be reused for the next buffer. A short
        // last chunk uploads only the frames it holds.
        alBufferData(names[filled], m_format, m_chunk.data(),
                     static_cast<ALsizei>(static_cast<size_t>(read) * m_channels * sizeof(int16_t)), m_rate);
        frames[filled] = read;
    }
    return filled;
}
} // namespace ke::audio
