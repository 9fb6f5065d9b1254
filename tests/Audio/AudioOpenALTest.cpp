// The OpenAL device on OpenAL Soft's null output: its volumes, the listener,
// the lists of the objects it made and a device that cannot open.

#include "Audio/AudioOpenAL.h"

#include "Audio/AudioMusicOpenAL.h"
#include "AudioFixtures.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Support/NullAudio.h"
#include "Support/TempDir.h"
#include "Scene/Object.h"
#include "Scene/Transform.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ke::audio
{
namespace
{
// A playback that records the calls the device makes and answers a set state.
template <typename Base>
class Recorder : public Base
{
public:
    // The call list is borrowed, not owned. Several recorders push to the same one, so a test can
    // check the order of calls across playbacks as well as within one.
    explicit Recorder(std::string name, std::vector<std::string>* calls) : m_name(std::move(name)), m_calls(calls) {}

    void Play() override { Log("Play"); }
    void Pause() override { Log("Pause"); }
    // Stop is the one call that changes the answered state. Play and Pause just leave a line, so a
    // recorder still reports Playing after PauseAll until a test sets its state or stops it.
    void Stop() override
    {
        Log("Stop");
        state = PlaybackState::Stopped;
    }
    PlaybackState GetState() override { return state; }
    void SetVolume(float volume) override { Log("SetVolume " + std::to_string(volume)); }
    // A fixed own volume that no test passes in through the device's setters while recording, so a
    // logged "SetVolume 0.500000" can be traced back to this answer.
    float GetVolume() override { return 0.5f; }

    PlaybackState state = PlaybackState::Playing;

protected:
    void Log(const std::string& what) { m_calls->push_back(m_name + " " + what); }

private:
    std::string m_name;
    std::vector<std::string>* m_calls;
};

class RecordingSource : public Recorder<AudioSource>
{
public:
    using Recorder::Recorder;
    void SetGroupVolume(float volume) override { Log("SetGroupVolume " + std::to_string(volume)); }
    // Stores the position without logging it, so the follow test can compare the whole call list
    // and find nothing but the stop.
    void SetPos(TVector3<float> position) override { pos = position; }
    TVector3<float> pos;
};

// What plays, queues or reads OpenAL's state back needs an output. The null
// output always opens; a run whose environment names another driver
// (ALSOFT_DRIVERS) that finds no device skips it. What the device decides by
// itself runs either way.
#define KE_REQUIRE_OUTPUT()                                                                        \
    if (!device.IsOpen() && std::string_view(std::getenv("ALSOFT_DRIVERS")) != "null")              \
    GTEST_SKIP() << "no OpenAL output on the driver " << std::getenv("ALSOFT_DRIVERS")

// GoogleTest builds a new fixture for each test, so each one starts with its own device at default
// volumes, with empty source and music lists and an empty call record.
class AudioOpenALTest : public ::testing::Test
{
protected:
    AudioOpenAL device;
    std::vector<std::string> calls;
};

TEST_F(AudioOpenALTest, OpensTheNullOutputWithThreeUnclampedVolumes)
{
    KE_REQUIRE_OUTPUT();
    ASSERT_TRUE(test::kNullAudio);
    ASSERT_TRUE(device.IsOpen());
    // The volumes a fresh device answers.
    EXPECT_FLOAT_EQ(device.GetMasterVolume(), 1.0f);
    EXPECT_FLOAT_EQ(device.GetSoundVolume(), 1.0f);
    EXPECT_FLOAT_EQ(device.GetMusicVolume(), 1.0f);
    // 2.0 lies above the usual full volume and 0.0 at the bottom, so a clamp at 1 or a floor above
    // zero would show up here.
    for (const float volume : {0.5f, 0.0f, 2.0f})
    {
        device.SetMasterVolume(volume);
        device.SetSoundVolume(volume);
        device.SetMusicVolume(volume);
        EXPECT_FLOAT_EQ(device.GetMasterVolume(), volume);
        // Starts at a value that none of the volumes takes, so a query that writes nothing cannot
        // pass for a match.
        ALfloat gain = -1.0f;
        alGetListenerf(AL_GAIN, &gain);
        EXPECT_FLOAT_EQ(gain, volume) << "the master volume is the listener's gain";
        EXPECT_FLOAT_EQ(device.GetSoundVolume(), volume);
        EXPECT_FLOAT_EQ(device.GetMusicVolume(), volume);
    }
}

TEST_F(AudioOpenALTest, ListenerTakesAtThenUpAndThePosition)
{
    KE_REQUIRE_OUTPUT();
    // The arguments are position, up, at, while OpenAL's orientation array holds at before up. The
    // third argument must therefore come back in the first three floats and the second in the last
    // three; a swap would read 0, 1, 0, 1, 0, 0.
    device.UpdateListener({1.0f, 2.0f, 3.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
    ALfloat orientation[6] = {};
    alGetListenerfv(AL_ORIENTATION, orientation);
    const std::vector<float> expected = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::vector<float>(orientation, orientation + 6), expected);
    ALfloat x = 0, y = 0, z = 0;
    alGetListener3f(AL_POSITION, &x, &y, &z);
    EXPECT_EQ(std::vector<float>({x, y, z}), std::vector<float>({1, 2, 3}));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(AudioOpenALTest, DeviceChangeWithoutReopenExtensionKeepsTheOutput)
{
    KE_REQUIRE_OUTPUT();
    // OpenAL Soft 1.19 offers neither extension: the event is only a flag.
    const bool reopen = alcGetProcAddress(alcGetContextsDevice(alcGetCurrentContext()), "alcReopenDeviceSOFT");
    EXPECT_FALSE(reopen);
    // The callback is static and finds its device through the user pointer in the last argument.
    // It is called twice before one UpdateListener, so repeated events must also leave the output
    // open and no OpenAL error behind.
    AudioOpenAL::OpenALSystemEventCallback(0x19D6, 0x19D4, nullptr, 7, "changed", &device);
    AudioOpenAL::OpenALSystemEventCallback(0x19D6, 0x19D4, nullptr, 7, "changed", &device);
    device.UpdateListener({}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -1.0f});
    EXPECT_TRUE(device.IsOpen());
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(AudioOpenALTest, UpdateReleasesWhatNobodyHoldsUnlessItPlays)
{
    auto held = std::make_shared<RecordingSource>("held", &calls);
    held->state = PlaybackState::Stopped;
    device.AddSource(held);
    auto playing = std::make_shared<RecordingSource>("playing", &calls);
    std::weak_ptr<RecordingSource> playingWatch = playing;
    // Moving the pointer in leaves the test with nothing but the weak watch. A copy kept here
    // would count as a holder, and the source would then stay listed for that reason instead of
    // because it plays.
    device.AddSource(std::move(playing));
    auto paused = std::make_shared<RecordingSource>("paused", &calls);
    paused->state = PlaybackState::Paused;
    std::weak_ptr<RecordingSource> pausedWatch = paused;
    device.AddSource(std::move(paused));
    auto music = std::make_shared<Recorder<AudioMusic>>("music", &calls);
    std::weak_ptr<AudioMusic> musicWatch = music;
    device.AddMusic(std::move(music));

    MemoryUsageReport before;
    device.GetMemoryUsage(before);
    // Four playbacks were added, but the music does not count among the sources.
    EXPECT_EQ(before.counts["Audio Sources"], 3u);

    device.Update();
    EXPECT_TRUE(pausedWatch.expired()) << "a paused source nobody holds goes";
    ASSERT_FALSE(playingWatch.expired());
    EXPECT_FALSE(musicWatch.expired()) << "a playing music stays";

    // Stopping everything releases the unheld ones at the next update; the
    // held one stays listed.
    device.StopAll();
    // StopAll puts the recorders into the Stopped state; the release itself is left to this
    // Update. Without it both watches would still be alive.
    device.Update();
    EXPECT_TRUE(playingWatch.expired());
    EXPECT_TRUE(musicWatch.expired()) << "a stopped music that only the list holds goes";
    MemoryUsageReport after;
    device.GetMemoryUsage(after);
    // The one left is the held source. It is stopped as well, so the test's own shared pointer is
    // what keeps it on the list.
    EXPECT_EQ(after.counts["Audio Sources"], 1u);
}

TEST_F(AudioOpenALTest, BroadcastsReachSourcesThenMusicInOrder)
{
    auto a = std::make_shared<RecordingSource>("a", &calls);
    auto b = std::make_shared<RecordingSource>("b", &calls);
    auto m = std::make_shared<Recorder<AudioMusic>>("m", &calls);
    // The music is added before both sources and is still expected last in each broadcast: sources
    // come first whatever the order of adding, and among themselves they keep the order in which
    // they were added.
    device.AddMusic(m);
    device.AddSource(a);
    device.AddSource(b);

    device.PauseAll();
    device.ResumeAll();
    device.StopAll();
    device.SetSoundVolume(0.25f);
    device.SetMusicVolume(0.75f);
    const std::vector<std::string> expected = {
        "a Pause", "b Pause", "m Pause", "a Play", "b Play", "m Play", "a Stop", "b Stop", "m Stop",
        // The sound volume multiplies each source's own; the music volume
        // replaces each music's.
        "a SetGroupVolume 0.250000", "a SetVolume 0.500000", "b SetGroupVolume 0.250000", "b SetVolume 0.500000",
        "m SetVolume 0.750000"};
    // Compares the complete list, so an extra or missing call fails too. ResumeAll arrives as
    // Play, and SetSoundVolume reaches each source as two calls: the group volume 0.25, then the
    // source's own 0.5 set again.
    EXPECT_EQ(calls, expected);
}

TEST_F(AudioOpenALTest, ListedSourceFollowsItsObjectUntilItIsDestroyed)
{
    auto object = std::make_shared<scene::Object>();
    object->SetSelf(object);
    object->SetTransform(std::make_shared<scene::Transform>());
    object->GetTransform()->SetWorldPosition({4.0f, 5.0f, 6.0f});
    auto source = std::make_shared<RecordingSource>("s", &calls);
    device.AddSource(source);
    // Set after the source is listed and checked before any Update runs, so the first position has
    // to come from this call itself. The later move to 7, 8, 9 is picked up by Update.
    source->SetFollowObject(object.get());
    EXPECT_EQ(source->pos, (TVector3<float>{4.0f, 5.0f, 6.0f})) << "the position is taken at once";

    object->GetTransform()->SetWorldPosition({7.0f, 8.0f, 9.0f});
    device.Update();
    EXPECT_EQ(source->pos, (TVector3<float>{7.0f, 8.0f, 9.0f}));

    // The test still owns the object, so its memory stays valid; it is the destroyed state that
    // Update must notice. It then clears the follow object and stops the source once.
    object->OnDestroy();
    device.Update();
    EXPECT_EQ(source->GetFollowObject(), nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"s Stop"});
}

// Sounds from the asset source "App Data" over a folder of fixture files.
class AudioOpenALSourceTest : public AudioOpenALTest
{
protected:
    // The asset database is shared by the whole process, so it is emptied before the test's source
    // is added and again in TearDown. The files are copied before AddSource is called, and they
    // lie under "Assets" because the tests ask for paths such as "Assets/beep.mp3".
    void SetUp() override
    {
        RegisterCoreTypes();
        asset::detail::ResetDatabase();
        std::filesystem::create_directories(folder / "Assets");
        for (const char* name : {"beep.ogg", "stereo.ogg", "beep.mp3", "cut.ogg", "empty.ogg", "B.MP3", "x.mp3",
                                 "music.ogg", "three.ogg"})
            std::filesystem::copy_file(test::AudioFixtureDir() / name, folder / "Assets" / name);
        ASSERT_TRUE(Assets::AddSource(folder.Path().generic_string(), "App Data", false, false, false, true));
    }
    void TearDown() override { asset::detail::ResetDatabase(); }

    // Clears the error first, so that a text left by an earlier lookup cannot be mistaken for this
    // one's. With force set, the source is made even past the limit on listed sources.
    std::shared_ptr<AudioSource> ByName(const std::string& name, bool force = false)
    {
        error.clear();
        return device.CreateSourceByName(name, &error, force);
    }
    // Takes a new report for each question, so the counts describe the device at this moment and
    // do not add up over several calls.
    uint64_t Report(const char* name)
    {
        MemoryUsageReport report;
        device.GetMemoryUsage(report);
        return report.counts[name];
    }

    test::TempDir folder;
    std::string error;
};

TEST_F(AudioOpenALSourceTest, SoundsShareOneCachedMonoBuffer)
{
    KE_REQUIRE_OUTPUT();
    const std::shared_ptr<AudioSource> first = ByName("beep");
    ASSERT_TRUE(first) << error;
    const std::shared_ptr<AudioSource> second = ByName("beep");
    ASSERT_TRUE(second);
    EXPECT_EQ(Report("Audio Buffers"), 1u) << "two sources of one asset, one buffer";
    EXPECT_EQ(Report("Audio Sources"), 2u);
    EXPECT_FLOAT_EQ(first->GetPlaybackLength(), 1.0f);
    EXPECT_TRUE(first->IsStopped()) << "nothing plays before Play";

    // A stereo file plays as its first channel: frames over rate.
    const std::shared_ptr<AudioSource> stereo = ByName("stereo");
    ASSERT_TRUE(stereo) << error;
    // The file has one second of sound in two channels. Counting the samples of both channels as
    // frames would give 2.0 here.
    EXPECT_FLOAT_EQ(stereo->GetPlaybackLength(), 1.0f);
    // The name "beep" resolves to the ogg file, so the mp3 is fetched by its path. It is an asset
    // of its own and brings the third buffer, after those of beep.ogg and stereo.ogg.
    EXPECT_TRUE(device.CreateSource(Assets::GetAssetByRelPath("App Data", "Assets/beep.mp3"), &error, false))
        << error;
    EXPECT_EQ(Report("Audio Buffers"), 3u);

    // The gain is the own volume times the sound volume.
    first->SetVolume(0.5f);
    device.SetSoundVolume(0.5f);
    // The getter answers the source's own volume, not the product with the sound volume, which
    // would be 0.25.
    EXPECT_FLOAT_EQ(first->GetVolume(), 0.5f);
    first->Play();
    EXPECT_TRUE(first->IsPlaying());
    first->Stop();
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(AudioOpenALSourceTest, LimitGivesUnlistedSilentSourcesUnlessForced)
{
    KE_REQUIRE_OUTPUT();
    std::vector<std::shared_ptr<AudioSource>> held;
    for (int i = 0; i < 32; ++i)
        held.push_back(ByName("beep"));
    // None of the 32 sources before this one has been played, so the limit counts listed sources
    // and not sounding ones.
    const std::shared_ptr<AudioSource> extra = ByName("beep");
    ASSERT_TRUE(extra);
    const AudioSource& extraSource = *extra;
    // The dynamic type must be exactly the base class: the caller gets a usable object whose Play
    // has no effect, not a null pointer it would have to test for.
    EXPECT_EQ(typeid(extraSource), typeid(AudioSource));
    extra->Play();
    EXPECT_FALSE(extra->IsPlaying());
    EXPECT_EQ(Report("Audio Sources"), 32u) << "the silent one is not listed";
    // Forced creation passes the limit and is listed like the others, which makes 33.
    const std::shared_ptr<AudioSource> looping = ByName("beep", true);
    looping->SetLoop(true);
    looping->Play();
    EXPECT_TRUE(looping->IsPlaying());
    EXPECT_EQ(Report("Audio Sources"), 33u);
}

// OpenAL keeps the error of a refused value until it is read: a script's
// invalid pitch must not be taken for the next sound's buffer failing.
TEST_F(AudioOpenALSourceTest, AnErrorLeftByAnEarlierCallFailsNoDecode)
{
    KE_REQUIRE_OUTPUT();
    const std::shared_ptr<AudioSource> first = ByName("beep");
    ASSERT_TRUE(first) << error;
    first->SetPitch(-1.0f);
    EXPECT_TRUE(ByName("stereo")) << error;
    // One buffer for beep and one for stereo: the sound made after the refused pitch was decoded
    // and cached as usual.
    EXPECT_EQ(Report("Audio Buffers"), 2u);
}

// Short files of long sounds from a server cannot fill the memory: past the
// budget the buffers that no source has make room, and a sound that still
// does not fit is refused. Both sounds take 96000 bytes.
TEST_F(AudioOpenALSourceTest, CachedBuffersKeepToTheirBudget)
{
    KE_REQUIRE_OUTPUT();
    // One sound of 96000 bytes fits, two would need 192000. The size is one second of mono at
    // 48000 frames with 2 bytes each.
    device.SetSoundBufferBudget(150000);
    std::shared_ptr<AudioSource> beep = ByName("beep");
    ASSERT_TRUE(beep) << error;
    EXPECT_FALSE(ByName("stereo")) << "the beep's buffer is still in use";
    EXPECT_EQ(error, "failed to decode audio asset: Assets/stereo.ogg (the sound buffers would pass 150000 bytes)");
    beep.reset();
    // Both steps are needed. The reset drops the test's hold, but the device's list still holds
    // the source until Update releases it, and until then the buffer counts as in use and cannot
    // make room.
    device.Update();
    const std::shared_ptr<AudioSource> stereo = ByName("stereo");
    ASSERT_TRUE(stereo) << error;
    stereo->Play();
    EXPECT_TRUE(stereo->IsPlaying());
    MemoryUsageReport report;
    device.GetMemoryUsage(report);
    EXPECT_EQ(report.counts["Audio Buffers"], 1u);
    EXPECT_EQ(report.bytes["Audio Buffers"], 96000u);
    // The beep's buffer was dropped to make room for the stereo, so it is no longer cached.
    // Decoding it again would once more need 192000 bytes in all.
    EXPECT_FALSE(ByName("beep")) << "decoded again, and refused while the stereo plays";
}

TEST_F(AudioOpenALSourceTest, BadAssetsGiveTheirErrorsAndCacheNothing)
{
    // These cases need no output, because each fails at the lookup or in the decoder. The last
    // text stops before the decoder's error number, which is why the comparison below takes just
    // the leading part of the error.
    const std::pair<const char*, std::string> cases[] = {
        {"missing", "audio asset not found"},
        {"empty", "failed to decode audio asset: Assets/empty.ogg (Audio file is empty: Assets/empty.ogg)"},
        {"cut", "failed to decode audio asset: Assets/cut.ogg (Failed to decode ogg/vorbis file: Assets/cut.ogg)"},
        {"x", "failed to decode audio asset: Assets/x.mp3 (Failed to decode mp3 file: Assets/x.mp3 (mp3dec error "},
    };
    for (const auto& [name, expected] : cases)
    {
        EXPECT_FALSE(ByName(name)) << name;
        EXPECT_EQ(error.substr(0, expected.size()), expected);
    }
    EXPECT_FALSE(device.CreateSource(Assets::GetAssetByRelPath("App Data", "Assets/B.MP3"), &error, false));
    EXPECT_EQ(error, "failed to decode audio asset: Assets/B.MP3 (Failed to decode ogg/vorbis file: Assets/B.MP3)");
    EXPECT_EQ(Report("Audio Buffers"), 0u);
    EXPECT_EQ(Report("Audio Sources"), 0u);

    // A sound past the cap is refused before it is decoded whole.
    device.SetMaxSoundFrames(1000);
    EXPECT_FALSE(ByName("beep"));
    EXPECT_EQ(error, "failed to decode audio asset: Assets/beep.ogg (longer than 1000 frames)");
}

TEST_F(AudioOpenALSourceTest, MusicPlaysOnAcrossBuffersAndReplaysAfterItsEnd)
{
    KE_REQUIRE_OUTPUT();
    device.SetMusicVolume(0.5f);
    const std::shared_ptr<AudioMusic> music =
        device.CreateMusic(Assets::GetAssetByRelPath("App Data", "Assets/music.ogg").get());
    ASSERT_TRUE(music);
    EXPECT_FLOAT_EQ(music->GetVolume(), 0.5f);
    EXPECT_NEAR(music->GetPlaybackLength(), 1.5f, 1e-4f);
    music->Play();
    EXPECT_TRUE(music->IsPlaying());
    // 1.5 s is three chunks: the position must rise steadily through the
    // buffer changes to the end.
    float last = 0.0f, highest = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    // The time limit ends the loop when playback stalls, so a fault shows as a failed expectation
    // and not as a test that hangs. 2.5 s leaves one second over the length of the file.
    while (music->IsPlaying() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500))
    {
        // Update is what refills the music's queue, so it has to run regularly while the music
        // plays.
        device.Update();
        const float pos = music->GetPlaybackPos();
        // Compares with the reading before it and allows 0.05 s backwards, so small jitter at a
        // buffer change passes while a jump back by a whole chunk does not.
        EXPECT_GE(pos + 0.05f, last) << "the position went back";
        last = pos;
        highest = std::max(highest, pos);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(music->IsPlaying());
    EXPECT_GT(highest, 1.2f);
    music->Play();
    EXPECT_TRUE(music->IsPlaying()) << "a second Play after the end replays it";
    // A replay that went on from the old position would answer about 1.5 here.
    EXPECT_LT(music->GetPlaybackPos(), 0.3f);
    music->Stop();
}

// A source that has played its whole queue is back at offset 0; the music
// still stands at its end there, not where its queue began. No Update runs:
// the end is met before any refill, as when refills come late.
TEST_F(AudioOpenALSourceTest, MusicThatPlayedToItsEndStandsAtTheEnd)
{
    KE_REQUIRE_OUTPUT();
    const std::shared_ptr<AudioMusic> music =
        device.CreateMusic(Assets::GetAssetByRelPath("App Data", "Assets/music.ogg").get());
    ASSERT_TRUE(music);
    music->Play();
    // Leaves 0.15 s to play. A music that reported the start of its queue after the end would
    // answer about 1.35, well outside the 0.01 allowed below.
    music->SetPlaybackPos(1.35f);
    ASSERT_TRUE(music->IsPlaying());
    const auto start = std::chrono::steady_clock::now();
    while (music->IsPlaying() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(music->IsPlaying());
    EXPECT_NEAR(music->GetPlaybackPos(), music->GetPlaybackLength(), 0.01f);
}

// A script that keeps every music it makes gets silent ones past the limit:
// each real one holds a decoder and its chunks.
TEST_F(AudioOpenALSourceTest, MusicPastTheLimitIsSilent)
{
    KE_REQUIRE_OUTPUT();
    Asset* asset = Assets::GetAssetByRelPath("App Data", "Assets/music.ogg").get();
    std::vector<std::shared_ptr<AudioMusic>> held;
    for (int i = 0; i < 32; ++i)
        held.push_back(device.CreateMusic(asset));
    const std::shared_ptr<AudioMusic> extra = device.CreateMusic(asset);
    ASSERT_TRUE(extra);
    const AudioMusic& extraMusic = *extra;
    // As with sources, the music past the limit is exactly the base class, so a script can go on
    // calling it.
    EXPECT_EQ(typeid(extraMusic), typeid(AudioMusic));
    // A held music let go makes room again.
    held.pop_back();
    // No Update runs after the pop_back, so creating a music must itself notice that one of the 32
    // is gone. The silent one is still held here and takes no place.
    const std::shared_ptr<AudioMusic> again = device.CreateMusic(asset);
    const AudioMusic& againMusic = *again;
    EXPECT_EQ(typeid(againMusic), typeid(AudioMusicOpenAL));
}

// Pausing a music that is not sounding leaves nothing to resume: one paused
// before its first Play, or after it played out, starts from its beginning.
TEST_F(AudioOpenALSourceTest, MusicPausedWhileSilentStartsAtItsBeginning)
{
    KE_REQUIRE_OUTPUT();
    const std::shared_ptr<AudioMusic> music =
        device.CreateMusic(Assets::GetAssetByRelPath("App Data", "Assets/music.ogg").get());
    ASSERT_TRUE(music);
    music->Pause();
    music->Play();
    EXPECT_TRUE(music->IsPlaying()) << "paused before it ever played";
    // Seeks close to the end, with 0.05 s left, so the music plays out quickly. The Pause that
    // follows the loop then meets a music that has ended by itself and was not stopped by a call.
    music->SetPlaybackPos(1.45f);
    const auto start = std::chrono::steady_clock::now();
    while (music->IsPlaying() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500))
    {
        device.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(music->IsPlaying());
    music->Pause();
    music->Play();
    EXPECT_TRUE(music->IsPlaying()) << "paused after it played out";
    EXPECT_LT(music->GetPlaybackPos(), 0.3f) << "from the beginning, not its last chunk again";
    music->Stop();
}

TEST_F(AudioOpenALSourceTest, MusicPositionClampsAndUnheldStoppedMusicGoes)
{
    KE_REQUIRE_OUTPUT();
    std::shared_ptr<AudioMusic> music =
        device.CreateMusic(Assets::GetAssetByRelPath("App Data", "Assets/music.ogg").get());
    // Pairs of asked and expected positions in a file of 1.5 s: negative values and NaN go to the
    // start, huge ones to the end. The last pair shows that an ordinary seek still works after the
    // clamped ones.
    const std::pair<float, float> cases[] = {
        {0.5f, 0.5f}, {-1.0f, 0.0f}, {std::nanf(""), 0.0f}, {1e30f, 1.5f}, {1.0f, 1.0f}};
    for (const auto& [asked, expected] : cases)
    {
        music->SetPlaybackPos(asked);
        EXPECT_NEAR(music->GetPlaybackPos(), expected, 1e-3f) << asked;
        EXPECT_TRUE(music->IsStopped()) << "the requested state stays";
    }
    std::weak_ptr<AudioMusic> watch = music;
    music->Play();
    music->Stop();
    // The stopped music is now held by the device alone, and the Update after this line releases
    // it.
    music.reset();
    device.Update();
    EXPECT_TRUE(watch.expired()) << "a stopped music that only the device holds goes";

    // Without an asset there is no music at all, and the result is null. A file that cannot be
    // played, such as the one with three channels below, gives a silent object instead.
    EXPECT_FALSE(device.CreateMusic(nullptr));
    // Three channels cannot play: the music is silent.
    const std::shared_ptr<AudioMusic> three =
        device.CreateMusic(Assets::GetAssetByRelPath("App Data", "Assets/three.ogg").get());
    ASSERT_TRUE(three);
    three->Play();
    EXPECT_FALSE(three->IsPlaying());
    EXPECT_EQ(three->GetPlaybackPos(), 0.0f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Returns the text of the exception so that a test can compare it directly. A call that does not
// throw gives a text no error has, and an exception of another type passes through and fails the
// test.
std::string Thrown(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST_F(AudioOpenALSourceTest, PlaySoundPlacesAndStartsTheSoundOrRaises)
{
    KE_REQUIRE_OUTPUT();
    const std::shared_ptr<AudioSource> atListener = device.PlaySound("beep");
    EXPECT_TRUE(atListener->IsPlaying());
    EXPECT_TRUE(atListener->GetRelativePos()) << "without a position it plays at the listener";
    const std::shared_ptr<AudioSource> placed = device.PlaySound("beep", {1.0f, 2.0f, 3.0f}, 0.5f);
    EXPECT_FALSE(placed->GetRelativePos());
    EXPECT_EQ(placed->GetPos(), (TVector3<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_FLOAT_EQ(placed->GetVolume(), 0.5f);
    EXPECT_TRUE(device.PlaySoundRelative("beep", {0.0f, 0.0f, -1.0f})->GetRelativePos());

    // A sound's name has no extension: "beep" is found above, "beep.ogg" is not.
    EXPECT_EQ(Thrown([&] { device.PlaySound("beep.ogg"); }), "Failed to load sound: beep.ogg (audio asset not found)");
    // A null asset has no name to report, which leaves the two spaces in the text.
    EXPECT_EQ(Thrown([&] { device.PlaySound(std::shared_ptr<Asset>()); }), "Failed to load sound:  (audio asset not found)");
    EXPECT_EQ(Thrown([&] { device.PlaySound("cut"); }),
              "Failed to load sound: cut (failed to decode audio asset: Assets/cut.ogg (Failed to decode ogg/vorbis "
              "file: Assets/cut.ogg))");

    std::vector<std::shared_ptr<AudioSource>> held;
    // Asks the device for its count instead of looping a fixed number of times, as the sounds
    // started above are already listed and take up part of the 32.
    while (Report("Audio Sources") < 32)
        held.push_back(device.PlaySound("beep"));
    EXPECT_FALSE(device.PlaySound("beep", {}, 1.0f, false)->IsPlaying()) << "the 33rd sound is silent";
    // The last argument asks for looping, and the same call with false has just given a silent
    // source: looping sounds are let past the limit.
    EXPECT_TRUE(device.PlaySound("beep", {}, 1.0f, true)->IsPlaying()) << "a looping one plays";
}

TEST_F(AudioOpenALSourceTest, PlayMusicKeepsOneCurrentMusicAndSetsTheMusicVolume)
{
    KE_REQUIRE_OUTPUT();
    const auto music = Assets::GetAssetByRelPath("App Data", "Assets/music.ogg");
    const std::shared_ptr<AudioMusic> first = device.PrepareMusic(music, 0.25f);
    EXPECT_FALSE(first->IsPlaying());
    EXPECT_FLOAT_EQ(device.GetMusicVolume(), 0.25f);
    // Replaces the prepared music as the current one, which leaves the first stopped.
    const std::shared_ptr<AudioMusic> second = device.PlayMusic(music);
    EXPECT_TRUE(second->IsPlaying());
    EXPECT_FLOAT_EQ(second->GetVolume(), 0.25f) << "no volume keeps the music volume";
    EXPECT_TRUE(first->IsStopped());
    // PlayMusic limits the volume, so 2.0 becomes 1.0 for the device and the music. SetMusicVolume
    // takes 2.0 as it is.
    const std::shared_ptr<AudioMusic> loud = device.PlayMusic(music, 2.0f, true);
    EXPECT_FLOAT_EQ(device.GetMusicVolume(), 1.0f);
    EXPECT_FLOAT_EQ(loud->GetVolume(), 1.0f);
    EXPECT_TRUE(loud->GetLoop());
    EXPECT_TRUE(second->IsStopped());
    first->Play();
    EXPECT_TRUE(first->IsPlaying()) << "a music the script kept stays usable";

    EXPECT_EQ(Thrown([&] { device.PlayMusic(nullptr); }), "Failed to load music: a not available");
    // An asset marked deleted is refused with the same text as a null one, even though the pointer
    // is still valid.
    music->MarkDeleted();
    EXPECT_EQ(Thrown([&] { device.PrepareMusic(music); }), "Failed to load music: a not available");
}

// A script that replaces its music in a loop within one frame keeps at most
// the music it holds and the current one alive.
TEST_F(AudioOpenALSourceTest, ReplacedMusicThatNobodyHoldsGoesAtOnce)
{
    KE_REQUIRE_OUTPUT();
    const auto music = Assets::GetAssetByRelPath("App Data", "Assets/music.ogg");
    const std::shared_ptr<AudioMusic> held = device.PlayMusic(music);
    // The returned pointer is a temporary and just a weak one is kept, so after this line the
    // device alone holds the music. The PrepareMusic that follows replaces it, and it must be gone
    // with no Update in between.
    const std::weak_ptr<AudioMusic> replaced = device.PlayMusic(music);
    const std::weak_ptr<AudioMusic> current = device.PrepareMusic(music);
    EXPECT_TRUE(replaced.expired()) << "not left for the next frame's Update";
    EXPECT_FALSE(current.expired());
    held->Play();
    EXPECT_TRUE(held->IsPlaying()) << "a replaced music the script holds stays";
}

TEST(AudioDeviceDeathTest, AnOutputThatCannotOpenLeavesTheSilentDevice)
{
    // This style runs the test program anew for the child process, so no OpenAL state from earlier
    // tests is carried into it. The changed environment variable stays in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 if the device is not the OpenAL one and its
    // master volume still reads 1.0 after 0.2 was set. UpdateListener is called in between to show
    // that the silent device accepts it.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "nonexistent", 1);
            const std::unique_ptr<Audio> device = OpenAudioDevice();
            const bool silent = !dynamic_cast<AudioOpenAL*>(device.get());
            device->UpdateListener({}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -1.0f});
            device->SetMasterVolume(0.2f);
            std::exit(silent && device->GetMasterVolume() == 1.0f ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
} // namespace ke::audio
