#pragma once

// Streamed music: one OpenAL source, relative to the listener, fed from its
// AudioStream through four queued buffers of at most one chunk each, which
// StreamBuffers refills as OpenAL finishes them. The requested state is what
// the scripts last asked for; a non-looping stream that runs out sets it to
// Stopped, so the next Play starts from the beginning, while a paused music
// resumes where it was; one paused while its source was stopped (before its
// first Play, after it played out or after a Stop) starts from the
// beginning too. The position counts the frames of the buffers already
// played (modulo the length when looping). Main thread only.

#include "Audio/Audio.h"
#include "Audio/AudioStream.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ke::audio
{
class AudioMusicOpenAL : public AudioMusic
{
public:
    explicit AudioMusicOpenAL(std::unique_ptr<AudioStream> stream);
    ~AudioMusicOpenAL() override;
    AudioMusicOpenAL(const AudioMusicOpenAL&) = delete;
    AudioMusicOpenAL& operator=(const AudioMusicOpenAL&) = delete;

    void Play() override;
    void Pause() override;
    void Stop() override;
    PlaybackState GetState() override;
    // The stream rewinds; the source itself never loops.
    void SetLoop(bool loop) override { m_loop = loop; }
    bool GetLoop() override { return m_loop; }
    void SetVolume(float volume) override;
    float GetVolume() override;
    void SetPitch(float pitch) override;
    float GetPitch() override;
    float GetPlaybackPos() override;
    // Clamped to [0, length]; NaN is 0. Keeps the requested state.
    void SetPlaybackPos(float seconds) override;
    float GetPlaybackLength() override;
    // Refills the buffers OpenAL finished; false once the stream ran out.
    bool StreamBuffers(bool force) override;

private:
    // Stops, unqueues everything and queues up to four fresh chunks.
    void Requeue();
    void Queue(uint32_t count, const uint32_t* names, const int64_t* frames);

    uint32_t m_source = 0;
    std::array<uint32_t, 4> m_buffers{};
    std::unique_ptr<AudioStream> m_stream;
    bool m_loop = false;
    PlaybackState m_requested = PlaybackState::Stopped;
    bool m_firstQueue = true;
    // The frames of each of the four buffers as last filled, by slot.
    std::array<int64_t, 4> m_bufferFrames{};
    // The stream frame at which the first still-queued buffer starts.
    int64_t m_queueStartFrame = 0;
    // The frames of every buffer still queued.
    int64_t m_queuedFrames = 0;
    // The stream ran out: what is queued is the last of the music.
    bool m_streamEnded = false;
};
} // namespace ke::audio
