#pragma once

// One sound playing one decoded buffer through its own OpenAL source. Its
// gain is its own volume times the group volume (the device's sound
// volume); nothing else is clamped or checked before it reaches OpenAL. The
// source is deleted with the object; the buffer belongs to the device's
// cache. Main thread only.

#include "Audio/Audio.h"

#include <cstdint>

namespace ke::audio
{
class AudioSourceOpenAL : public AudioSource
{
public:
    AudioSourceOpenAL();
    ~AudioSourceOpenAL() override;
    AudioSourceOpenAL(const AudioSourceOpenAL&) = delete;
    AudioSourceOpenAL& operator=(const AudioSourceOpenAL&) = delete;

    void SetBuffer(uint32_t buffer);

    void Play() override;
    void Pause() override;
    void Stop() override;
    PlaybackState GetState() override;
    void SetLoop(bool loop) override;
    bool GetLoop() override;
    void SetVolume(float volume) override;
    float GetVolume() override { return m_volume; }
    void SetPitch(float pitch) override;
    float GetPitch() override;
    float GetPlaybackPos() override;
    void SetPlaybackPos(float seconds) override;
    // The attached buffer's frames over its rate.
    float GetPlaybackLength() override;
    void SetPos(TVector3<float> position) override;
    TVector3<float> GetPos() override;
    void SetVelocity(TVector3<float> velocity) override;
    TVector3<float> GetVelocity() override;
    void SetRelativePos(bool relative) override;
    bool GetRelativePos() override;
    void SetMinDistance(float distance) override;
    float GetMinDistance() override;
    void SetMaxDistance(float distance) override;
    float GetMaxDistance() override;
    void SetAttenuation(float attenuation) override;
    float GetAttenuation() override;
    void SetGroupVolume(float volume) override { m_groupVolume = volume; }

private:
    uint32_t m_source = 0;
    float m_volume = 1.0f;
    float m_groupVolume = 1.0f;
};

// The OpenAL state as a playback state: initial and stopped are Stopped.
PlaybackState ToPlaybackState(int alState);
} // namespace ke::audio
