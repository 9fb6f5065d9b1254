#include "Audio/AudioMusicOpenAL.h"

#include "Audio/AudioOpenAL.h"
#include "Audio/AudioSourceOpenAL.h"
#include "Core/System/Log.h"

#include <AL/al.h>

#include <algorithm>
#include <cmath>

namespace ke::audio
{
AudioMusicOpenAL::AudioMusicOpenAL(std::unique_ptr<AudioStream> stream) : m_stream(std::move(stream))
{
    alGenSources(1, &m_source);
    alGenBuffers(4, m_buffers.data());
    alSourcei(m_source, AL_SOURCE_RELATIVE, 1);
    CheckOpenALError();
}

AudioMusicOpenAL::~AudioMusicOpenAL()
{
    alDeleteSources(1, &m_source);
    CheckOpenALError();
    alDeleteBuffers(4, m_buffers.data());
    CheckOpenALError();
    KE_LOG_TRACE("Desructor AudioMusic");
}

void AudioMusicOpenAL::Queue(uint32_t count, const uint32_t* names, const int64_t* frames)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const auto slot = std::find(m_buffers.begin(), m_buffers.end(), names[i]) - m_buffers.begin();
        m_bufferFrames[static_cast<size_t>(slot)] = frames[i];
        m_queuedFrames += frames[i];
    }
    if (count > 0)
        alSourceQueueBuffers(m_source, static_cast<ALsizei>(count), names);
}

void AudioMusicOpenAL::Requeue()
{
    alSourceStop(m_source);
    // A stopped source has every buffer processed, so all of them come off.
    ALint queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    std::array<ALuint, 4> names{};
    if (queued > 0)
        alSourceUnqueueBuffers(m_source, std::min<ALint>(queued, 4), names.data());
    m_queuedFrames = 0;
    m_streamEnded = false;
    std::array<int64_t, 4> frames{};
    const uint32_t filled = m_stream->FillBuffers(4, m_buffers.data(), m_loop, frames.data());
    Queue(filled, m_buffers.data(), frames.data());
    m_firstQueue = false;
}

void AudioMusicOpenAL::Play()
{
    KE_LOG_DEBUG("Music Play");
    // A pause keeps a place only in a source that was sounding: paused
    // before its first fill, after it played out or after a Stop, the source
    // is stopped, and playing it would stay silent or sound its old queue
    // again.
    const bool pausedSilent = m_requested == PlaybackState::Paused && GetState() == PlaybackState::Stopped;
    if (m_stream && (m_requested == PlaybackState::Stopped || pausedSilent))
    {
        if (!m_firstQueue)
            m_stream->Rewind();
        m_queueStartFrame = 0;
        Requeue();
    }
    m_requested = PlaybackState::Playing;
    alSourcePlay(m_source);
}

void AudioMusicOpenAL::Pause()
{
    m_requested = PlaybackState::Paused;
    alSourcePause(m_source);
}

void AudioMusicOpenAL::Stop()
{
    KE_LOG_DEBUG("Music Stop");
    m_requested = PlaybackState::Stopped;
    m_streamEnded = false;
    alSourceStop(m_source);
}

PlaybackState AudioMusicOpenAL::GetState()
{
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    return ToPlaybackState(state);
}

void AudioMusicOpenAL::SetVolume(float volume)
{
    alSourcef(m_source, AL_GAIN, volume);
}

float AudioMusicOpenAL::GetVolume()
{
    ALfloat gain = 1.0f;
    alGetSourcef(m_source, AL_GAIN, &gain);
    return gain;
}

void AudioMusicOpenAL::SetPitch(float pitch)
{
    alSourcef(m_source, AL_PITCH, pitch);
}

float AudioMusicOpenAL::GetPitch()
{
    ALfloat pitch = 1.0f;
    alGetSourcef(m_source, AL_PITCH, &pitch);
    return pitch;
}

float AudioMusicOpenAL::GetPlaybackPos()
{
    if (!m_stream || m_stream->GetRate() <= 0)
        return 0.0f;
    // The offset runs over the whole queue, finished buffers included. A
    // source that played its whole queue (the music's end, or a refill
    // that came too late) is back at offset 0 but stands where its queue
    // ends; only a Stop leaves it at the queue's start.
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    int64_t frame = m_queueStartFrame + m_queuedFrames;
    if (state != AL_STOPPED || (!m_streamEnded && m_requested != PlaybackState::Playing))
    {
        ALint offset = 0;
        alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
        frame = m_queueStartFrame + offset;
    }
    const int64_t length = m_stream->GetLengthFrames();
    if (m_loop && length > 0)
        frame %= length;
    return static_cast<float>(static_cast<double>(frame) / m_stream->GetRate());
}

void AudioMusicOpenAL::SetPlaybackPos(float seconds)
{
    if (!m_stream || m_stream->GetRate() <= 0)
        return;
    const double length = static_cast<double>(m_stream->GetLengthFrames()) / m_stream->GetRate();
    const double target = std::isnan(seconds) ? 0.0 : std::clamp(static_cast<double>(seconds), 0.0, length);
    const auto frame = static_cast<int64_t>(target * m_stream->GetRate());
    const PlaybackState requested = m_requested;
    m_stream->Seek(frame);
    m_queueStartFrame = frame;
    Requeue();
    if (requested == PlaybackState::Playing)
        alSourcePlay(m_source);
    else if (requested == PlaybackState::Paused)
    {
        // Paused stays paused at the new place: the next Play goes on there.
        alSourcePlay(m_source);
        alSourcePause(m_source);
    }
}

float AudioMusicOpenAL::GetPlaybackLength()
{
    if (!m_stream || m_stream->GetRate() <= 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(m_stream->GetLengthFrames()) / m_stream->GetRate());
}

bool AudioMusicOpenAL::StreamBuffers(bool force)
{
    if (m_requested != PlaybackState::Playing && !force)
        return true;
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (processed == 0 || !m_stream)
        return true;
    std::array<ALuint, 4> names{};
    const auto count = static_cast<uint32_t>(std::min<ALint>(processed, 4));
    alSourceUnqueueBuffers(m_source, static_cast<ALsizei>(count), names.data());
    for (uint32_t i = 0; i < count; ++i)
    {
        const auto slot = std::find(m_buffers.begin(), m_buffers.end(), names[i]) - m_buffers.begin();
        m_queueStartFrame += m_bufferFrames[static_cast<size_t>(slot)];
        m_queuedFrames -= m_bufferFrames[static_cast<size_t>(slot)];
    }
    const int64_t length = m_stream->GetLengthFrames();
    if (m_loop && length > 0)
        m_queueStartFrame %= length;
    std::array<int64_t, 4> frames{};
    const uint32_t filled = m_stream->FillBuffers(count, names.data(), m_loop, frames.data());
    if (filled == 0)
    {
        KE_LOG_DEBUG("stream buffers stopped?");
        // What is queued plays out; the next Play starts from the beginning.
        m_requested = PlaybackState::Stopped;
        m_streamEnded = true;
        return false;
    }
    Queue(filled, names.data(), frames.data());
    if (GetState() == PlaybackState::Stopped)
        alSourcePlay(m_source);
    CheckOpenALError();
    return true;
}
} // namespace ke::audio
