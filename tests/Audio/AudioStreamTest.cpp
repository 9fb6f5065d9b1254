// The music decoder: chunked fills, looping without a gap, channel counts
// OpenAL cannot play, files that do not open, seeking.

#include "Audio/AudioStream.h"

#include "AudioFixtures.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/Asset/Assets.h"
#include "Core/Lua/CoreTypes.h"
#include "Support/LargestBlock.h"
#include "Support/NullAudio.h"
#include "Support/TempDir.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace ke::audio
{
namespace
{
class AudioStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::kNullAudio);
        RegisterCoreTypes();
        asset::detail::ResetDatabase();
        for (const char* name : {"music.ogg", "loop.ogg", "three.ogg", "five.ogg", "beep.mp3", "x.mp3", "empty.ogg"})
            std::filesystem::copy_file(test::AudioFixtureDir() / name, folder / name);
        ASSERT_TRUE(Assets::AddSource(folder.Path().generic_string(), "App Data", false, false, false, true));
        // Buffer uploads need a current context.
        device = alcOpenDevice(nullptr);
        context = alcCreateContext(device, nullptr);
        alcMakeContextCurrent(context);
        alGenBuffers(4, buffers.data());
    }
    void TearDown() override
    {
        alDeleteBuffers(4, buffers.data());
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        alcCloseDevice(device);
        asset::detail::ResetDatabase();
    }
    std::unique_ptr<AudioStream> Open(const std::string& name)
    {
        return std::make_unique<AudioStream>(Assets::GetAssetByRelPath("App Data", name).get());
    }

    test::TempDir folder;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    std::array<uint32_t, 4> buffers{};
    std::array<int64_t, 4> frames{};
};

TEST_F(AudioStreamTest, FillsChunksUntilTheEndOrLoopsOn)
{
    for (const char* name : {"music.ogg", "beep.mp3"})
    {
        const auto stream = Open(name);
        ASSERT_TRUE(stream->HasDecoder()) << name;
        const std::string file = test::ShellQuote((test::AudioFixtureDir() / name).string());
        // The decoded length: soxi for Vorbis, ffmpeg's gapless decode for MP3
        // (a container's duration counts the encoder's padding).
        const bool mp3 = std::string(name).ends_with(".mp3");
        const auto reference = test::RunTool(
            mp3 ? "ffmpeg -loglevel error -i " + file + " -f s16le -acodec pcm_s16le - | wc -c" : "soxi -s " + file);
        ASSERT_TRUE(reference) << name;
        const int64_t referenceFrames = std::stoll(*reference) / (mp3 ? 2 : 1);
        EXPECT_LE(std::llabs(stream->GetLengthFrames() - referenceFrames), mp3 ? 1152 : 0) << name;
        // The whole file, chunk by chunk, then nothing.
        int64_t total = 0;
        uint32_t filled = 0;
        while ((filled = stream->FillBuffers(4, buffers.data(), false, frames.data())) > 0)
            for (uint32_t i = 0; i < filled; ++i)
            {
                EXPECT_LE(frames[i], AudioStream::kChunkFrames);
                total += frames[i];
            }
        EXPECT_EQ(total, stream->GetLengthFrames()) << name;
    }
    // Looping: every chunk is full, the end runs on into the start.
    const auto loop = Open("loop.ogg");
    ASSERT_LT(loop->GetLengthFrames(), AudioStream::kChunkFrames * 2);
    EXPECT_EQ(loop->FillBuffers(4, buffers.data(), true, frames.data()), 4u);
    for (const int64_t count : frames)
        EXPECT_EQ(count, AudioStream::kChunkFrames);
    // Without an output (a driver that finds no device) nothing uploads.
    if (context)
    {
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
    }
}

TEST_F(AudioStreamTest, UnplayableFilesLeaveNoDecoder)
{
    for (const char* name : {"three.ogg", "five.ogg", "x.mp3", "empty.ogg"})
    {
        const auto stream = Open(name);
        EXPECT_FALSE(stream->HasDecoder()) << name;
        EXPECT_EQ(stream->FillBuffers(4, buffers.data(), true, frames.data()), 0u) << name;
    }
    EXPECT_FALSE(AudioStream(nullptr).HasDecoder());
}

// An ID3v2 tag's header claims up to 256 MiB: the music's decoder must not
// ask for it on a file of a few bytes.
TEST_F(AudioStreamTest, HugeTagClaimAllocatesNothingOfIt)
{
    Asset asset("tag.mp3", folder.Path().generic_string() + "/tag.mp3", Guid{}, "");
    asset.object.Set(std::make_shared<AudioFile>(std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f\xff\xfb\x90\x00", 14)));
    const std::optional<size_t> largest = test::LargestBlockDuring(
        [&]
        {
            AudioStream stream(&asset);
            stream.FillBuffers(4, buffers.data(), true, frames.data());
        });
    if (!largest)
        GTEST_SKIP() << "only AddressSanitizer's allocator tells single blocks";
    EXPECT_LT(*largest, size_t{16} << 20);
}

// A file that opens with neither decoder is not kept by its music: once the
// asset lets it go, it goes.
TEST_F(AudioStreamTest, FileThatDoesNotOpenIsNotKept)
{
    for (const char* name : {"junk.ogg", "junk.mp3"})
    {
        Asset asset(name, folder.Path().generic_string() + "/" + name, Guid{}, "");
        const auto file = std::make_shared<AudioFile>(std::string(size_t{1} << 20, 'x'));
        const std::weak_ptr<AudioFile> watch = file;
        asset.object.Set(file);
        const AudioStream stream(&asset);
        EXPECT_FALSE(stream.HasDecoder()) << name;
        asset.object = {};
        EXPECT_EQ(watch.use_count(), 1) << name << ": only the test holds it";
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
} // namespace
} // namespace ke::audio

#include <sanitizer/allocator_interface.h>

namespace ke::audio
{
namespace
{
// A large file that opens with neither decoder costs its music nothing: the
// stream keeps no copy of bytes it never reads.
TEST_F(AudioStreamTest, FileThatDoesNotOpenKeepsNoCopy)
{
    for (const char* name : {"junk.ogg", "junk.mp3"})
    {
        Asset asset(name, folder.Path().generic_string() + "/" + name, Guid{}, "");
        asset.object.Set(std::make_shared<AudioFile>(std::string(size_t{32} << 20, 'x')));
        const size_t before = __sanitizer_get_current_allocated_bytes();
        const AudioStream stream(&asset);
        EXPECT_FALSE(stream.HasDecoder()) << name;
        EXPECT_LT(__sanitizer_get_current_allocated_bytes() - before, size_t{1} << 20) << name;
    }
}

// Musics over one large file share its bytes: each costs its decoder only.
TEST_F(AudioStreamTest, MusicsOfOneFileShareItsBytes)
{
    Asset asset("long.ogg", folder.Path().generic_string() + "/long.ogg", Guid{}, "");
    // A playable file with 32 MiB of trailing bytes that no page claims.
    asset.object.Set(
        std::make_shared<AudioFile>(test::ReadFixture("music.ogg") + std::string(size_t{32} << 20, 'x')));
    const size_t before = __sanitizer_get_current_allocated_bytes();
    const AudioStream first(&asset);
    AudioStream second(&asset);
    ASSERT_TRUE(first.HasDecoder() && second.HasDecoder());
    EXPECT_LT(__sanitizer_get_current_allocated_bytes() - before, size_t{4} << 20);
    // The bytes outlive the asset's hold on them.
    asset.object = {};
    EXPECT_GT(second.FillBuffers(4, buffers.data(), false, frames.data()), 0u);
}
#endif
#endif

TEST_F(AudioStreamTest, SeekClampsAndGoesOnFromThere)
{
    const auto stream = Open("music.ogg");
    stream->Seek(stream->GetLengthFrames() - 1000);
    ASSERT_EQ(stream->FillBuffers(4, buffers.data(), false, frames.data()), 1u);
    EXPECT_NEAR(static_cast<double>(frames[0]), 1000.0, 1024.0);
    stream->Seek(int64_t{1} << 40);
    EXPECT_EQ(stream->FillBuffers(4, buffers.data(), false, frames.data()), 0u);
    stream->Seek(-5);
    EXPECT_GT(stream->FillBuffers(4, buffers.data(), false, frames.data()), 0u);
}
} // namespace
} // namespace ke::audio
