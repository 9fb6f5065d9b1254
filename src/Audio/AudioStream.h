#pragma once

// The decoder of one streamed music over the asset's bytes: Ogg Vorbis
// through stb_vorbis, or MP3 (a path ending exactly in ".mp3") through
// libmpg123 in 16-bit output with the format fixed at the start. The stream
// shares the asset's file content, which is never changed once loaded (a
// reload of the asset makes a new one): it stays independent of the asset
// without a copy per music. All channels stay, interleaved. A file that does
// not open, or whose channel count OpenAL cannot play (3, 5 or more than 8),
// leaves a stream without decoder: it fills nothing. Each fill decodes at most one chunk of
// kChunkFrames per buffer, so the decoded audio in memory stays bounded
// whatever the file length. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct stb_vorbis;

namespace ke
{
class Asset;
struct AudioFile;
}

namespace ke::audio
{
class AudioStream
{
public:
    static constexpr int32_t kChunkFrames = 32768;

    // Null asset: a stream without decoder.
    explicit AudioStream(Asset* asset);
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    bool HasDecoder() const;
    int32_t GetChannels() const { return m_channels; }
    int32_t GetRate() const { return m_rate; }
    int64_t GetLengthFrames() const { return m_lengthFrames; }

    void Rewind();
    // Clamped to the stream's length.
    void Seek(int64_t frame);
    // Fills the buffers in order, one chunk each, and stops at the first
    // that gets nothing; with loop the file runs on from its start (and a
    // file that yields nothing even then ends the fill). frames receives
    // each filled buffer's frame count. Returns the number filled.
    uint32_t FillBuffers(uint32_t count, const uint32_t* names, bool loop, int64_t* frames);

    // The MP3 decoder with the reader over the bytes.
    struct Mp3;

private:
    // Frames read into the chunk, at most kChunkFrames.
    int32_t ReadChunk(bool loop);
    int32_t ReadFrames(int16_t* into, int32_t frames);
    // Lets the file go when no decoder opened on it.
    void ReleaseBytes();

    // Read by the decoders, so it outlives them.
    std::shared_ptr<const AudioFile> m_file;
    stb_vorbis* m_vorbis = nullptr;
    std::unique_ptr<Mp3> m_mp3;
    int32_t m_channels = 0;
    int32_t m_rate = 0;
    int32_t m_format = 0;
    int64_t m_lengthFrames = 0;
    std::vector<int16_t> m_chunk;
};
} // namespace ke::audio
