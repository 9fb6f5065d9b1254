#pragma once

// The client's audio device over OpenAL Soft. It opens the system's default
// output with HRTF asked for, keeps every source and music it made in two
// lists (guarded by one mutex, held while it calls into them), drops
// finished objects that nobody else holds, and carries three volumes:
// master (the listener's gain), sound (multiplies each source's own volume)
// and music (replaces each music's volume). No volume is clamped.
//
// Where the library offers ALC_SOFT_reopen_device and ALC_SOFT_system_events
// the device follows a change of the default output: OpenAL's event thread
// only raises an atomic flag, and the next UpdateListener reopens. Without
// them the device stays on the output it opened.
//
// OpenAL errors are read once after each group of calls and logged as
// "OpenAL error NAME" at warning level; nothing throws. Every call is made
// on the client's main thread, apart from the event callback.

#include "Audio/Audio.h"
#include "Core/Thread/Mutex.h"

#include <AL/alc.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace ke::audio
{
class AudioOpenAL : public Audio
{
public:
    // Opens the default device; IsOpen tells whether it got one with a
    // context. A device that did not open makes no further OpenAL calls.
    AudioOpenAL();
    ~AudioOpenAL() override;
    AudioOpenAL(const AudioOpenAL&) = delete;
    AudioOpenAL& operator=(const AudioOpenAL&) = delete;

    bool IsOpen() const { return m_device && m_context; }

    // Sets the orientation and the position together, reopens the device
    // after a change of the default output, then runs Update.
    void UpdateListener(TVector3<float> position, TVector3<float> up, TVector3<float> at) override;
    void SetMasterVolume(float volume) override;
    float GetMasterVolume() override;
    void SetSoundVolume(float volume) override;
    float GetSoundVolume() override;
    void SetMusicVolume(float volume) override;
    float GetMusicVolume() override;
    void PauseAll() override;
    void ResumeAll() override;
    void StopAll() override;
    // "Audio Sources": the listed sources.
    void GetMemoryUsage(MemoryUsageReport& report) override;
    // Music: refilled, and dropped when it ran out and only the list holds
    // it. Sources: dropped when not playing and only the list holds them,
    // otherwise moved to the object they follow.
    void Update() override;

    // The OpenAL event callback; user is the device.
    static void OpenALSystemEventCallback(int eventType, int deviceType, ALCdevice* device, int length,
                                          const char* message, void* user);

    // Lists an object at the end of its list, as the factories do: from
    // then on the device pauses, resumes, stops, updates and releases it.
    void AddSource(std::shared_ptr<AudioSource> source);
    void AddMusic(std::shared_ptr<AudioMusic> music);

private:
    template <typename Call>
    void ForEachListed(Call call);

    ALCdevice* m_device = nullptr;
    ALCcontext* m_context = nullptr;
    // Guards the two lists and the volumes while they are handed on.
    Mutex m_mutex;
    std::vector<std::shared_ptr<AudioMusic>> m_music;
    std::vector<std::shared_ptr<AudioSource>> m_sources;
    // Raised by OpenAL's event thread, consumed by the next UpdateListener.
    std::atomic<int32_t> m_deviceChanged{0};
    float m_soundVolume = 1.0f;
    float m_musicVolume = 1.0f;
    int32_t m_sourceLimit = 32;
};

// The OpenAL error check: reads alGetError once and logs the five named
// codes.
void CheckOpenALError();
} // namespace ke::audio
