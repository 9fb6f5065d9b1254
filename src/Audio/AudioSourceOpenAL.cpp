/*
 * Wraps one OpenAL source, from its generation in the constructor to its deletion in the
 * destructor. Most settings live in OpenAL alone and are read back from it; only the own volume
 * and the group volume are kept here, since their product is what OpenAL stores. Many setters
 * leave their errors pending, to be logged by the next CheckOpenALError, such as the one at the
 * end of UpdateListener.
 */
#include "Audio/AudioSourceOpenAL.h"

#include "Audio/AudioOpenAL.h"
#include "Core/System/Log.h"

#include <AL/al.h>

#include <limits>

namespace ke::audio
{
namespace
{
// OpenAL does not write the output when a query fails, so the caller gets unset back. The getters
// below pass OpenAL's own initial values for it.
float GetSourceFloat(ALuint source, ALenum parameter, float unset)
{
    ALfloat value = unset;
    alGetSourcef(source, parameter, &value);
    return value;
}

TVector3<float> GetSourceVector(ALuint source, ALenum parameter)
{
    ALfloat x = 0.0f, y = 0.0f, z = 0.0f;
    alGetSource3f(source, parameter, &x, &y, &z);
    return {x, y, z};
}

ALint GetSourceInt(ALuint source, ALenum parameter)
{
    ALint value = 0;
    alGetSourcei(source, parameter, &value);
    return value;
}
} // namespace

PlaybackState ToPlaybackState(int alState)
{
    switch (alState)
    {
    case AL_PLAYING: return PlaybackState::Playing;
    case AL_PAUSED: return PlaybackState::Paused;
    default: return PlaybackState::Stopped;
    }
}

AudioSourceOpenAL::AudioSourceOpenAL()
{
    // If this fails, m_source stays 0, which is no valid source, and later calls on it only raise
    // OpenAL errors.
    alGenSources(1, &m_source);
    CheckOpenALError();
}

AudioSourceOpenAL::~AudioSourceOpenAL()
{
    KE_LOG_TRACE("Destr Source");
    // Deleting a source also stops it and detaches its buffer, after which the device can delete
    // that buffer.
    alDeleteSources(1, &m_source);
    CheckOpenALError();
}

void AudioSourceOpenAL::SetBuffer(uint32_t buffer)
{
    KE_LOG_DEBUG("Set buffer {}", buffer);
    // OpenAL accepts a new buffer only while the source is neither playing nor paused.
    // CreateSource attaches it right after construction.
    alSourcei(m_source, AL_BUFFER, static_cast<ALint>(buffer));
    CheckOpenALError();
}

void AudioSourceOpenAL::Play()
{
    KE_LOG_TRACE("Source Play");
    // Resumes a paused source where it stopped, but starts one that is already playing again from
    // the beginning.
    alSourcePlay(m_source);
}

void AudioSourceOpenAL::Pause()
{
    alSourcePause(m_source);
}

void AudioSourceOpenAL::Stop()
{
    KE_LOG_TRACE("Source Stop");
    alSourceStop(m_source);
}

PlaybackState AudioSourceOpenAL::GetState()
{
    return ToPlaybackState(GetSourceInt(m_source, AL_SOURCE_STATE));
}

void AudioSourceOpenAL::SetLoop(bool loop)
{
    alSourcei(m_source, AL_LOOPING, loop ? 1 : 0);
}

bool AudioSourceOpenAL::GetLoop()
{
    return GetSourceInt(m_source, AL_LOOPING) != 0;
}

void AudioSourceOpenAL::SetVolume(float volume)
{
    m_volume = volume;
    // The own volume is stored unscaled, so GetVolume returns what was set: 0.8 under a group
    // volume of 0.5 plays at 0.4 and still reads 0.8. A changed group volume is heard only after
    // another call to this method.
    alSourcef(m_source, AL_GAIN, volume * m_groupVolume);
}

void AudioSourceOpenAL::SetPitch(float pitch)
{
    alSourcef(m_source, AL_PITCH, pitch);
}

float AudioSourceOpenAL::GetPitch()
{
    return GetSourceFloat(m_source, AL_PITCH, 1.0f);
}

float AudioSourceOpenAL::GetPlaybackPos()
{
    return GetSourceFloat(m_source, AL_SEC_OFFSET, 0.0f);
}

void AudioSourceOpenAL::SetPlaybackPos(float seconds)
{
    alSourcef(m_source, AL_SEC_OFFSET, seconds);
}

float AudioSourceOpenAL::GetPlaybackLength()
{
    const ALint buffer = GetSourceInt(m_source, AL_BUFFER);
    if (buffer == 0)
        return 0.0f;
    ALint size = 0, frequency = 0, bits = 0, channels = 0;
    alGetBufferi(static_cast<ALuint>(buffer), AL_SIZE, &size);
    alGetBufferi(static_cast<ALuint>(buffer), AL_FREQUENCY, &frequency);
    alGetBufferi(static_cast<ALuint>(buffer), AL_BITS, &bits);
    alGetBufferi(static_cast<ALuint>(buffer), AL_CHANNELS, &channels);
    // Bytes per second: mono 16-bit at 44100 Hz gives 1 * 2 * 44100 = 88200, so a buffer of 176400
    // bytes lasts 2 seconds. A failed query leaves a 0 and makes the length 0 instead of dividing
    // by it. Pitch is not taken into account.
    const int64_t divisor = static_cast<int64_t>(channels) * (bits / 8) * frequency;
    return divisor > 0 ? static_cast<float>(size) / static_cast<float>(divisor) : 0.0f;
}

void AudioSourceOpenAL::SetPos(TVector3<float> position)
{
    alSource3f(m_source, AL_POSITION, position.x, position.y, position.z);
}

TVector3<float> AudioSourceOpenAL::GetPos()
{
    return GetSourceVector(m_source, AL_POSITION);
}

void AudioSourceOpenAL::SetVelocity(TVector3<float> velocity)
{
    alSource3f(m_source, AL_VELOCITY, velocity.x, velocity.y, velocity.z);
}

TVector3<float> AudioSourceOpenAL::GetVelocity()
{
    return GetSourceVector(m_source, AL_VELOCITY);
}

void AudioSourceOpenAL::SetRelativePos(bool relative)
{
    // When relative, the position is taken as an offset from the listener, so a source at the
    // origin stays with the listener.
    alSourcei(m_source, AL_SOURCE_RELATIVE, relative ? 1 : 0);
}

bool AudioSourceOpenAL::GetRelativePos()
{
    return GetSourceInt(m_source, AL_SOURCE_RELATIVE) != 0;
}

void AudioSourceOpenAL::SetMinDistance(float distance)
{
    alSourcef(m_source, AL_REFERENCE_DISTANCE, distance);
}

float AudioSourceOpenAL::GetMinDistance()
{
    return GetSourceFloat(m_source, AL_REFERENCE_DISTANCE, 1.0f);
}

void AudioSourceOpenAL::SetMaxDistance(float distance)
{
    alSourcef(m_source, AL_MAX_DISTANCE, distance);
}

float AudioSourceOpenAL::GetMaxDistance()
{
    return GetSourceFloat(m_source, AL_MAX_DISTANCE, std::numeric_limits<float>::max());
}

void AudioSourceOpenAL::SetAttenuation(float attenuation)
{
    // A factor of 0 turns the fading with distance off for this source.
    alSourcef(m_source, AL_ROLLOFF_FACTOR, attenuation);
}

float AudioSourceOpenAL::GetAttenuation()
{
    return GetSourceFloat(m_source, AL_ROLLOFF_FACTOR, 1.0f);
}
} // namespace ke::audio
