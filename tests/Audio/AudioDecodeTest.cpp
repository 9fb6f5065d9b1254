// The sound decoder against the reference decoders (oggdec, ffmpeg), its
// error texts and its length cap.

#include "Audio/AudioDecode.h"

#include "AudioFixtures.h"
#include "Support/LargestBlock.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ke::audio
{
namespace
{
using test::AudioFixtureDir;
using test::ReadFixture;
using test::RunTool;
using test::ShellQuote;

// Raw 16-bit little-endian interleaved samples, first channel only.
std::vector<int16_t> FirstChannel(const std::string& raw, int channels)
{
    std::vector<int16_t> samples(raw.size() / 2 / static_cast<size_t>(channels));
    for (size_t i = 0; i < samples.size(); ++i)
        std::memcpy(&samples[i], raw.data() + i * 2 * static_cast<size_t>(channels), 2);
    return samples;
}

DecodedSound Decode(const std::string& name)
{
    DecodedSound sound;
    std::string error;
    EXPECT_TRUE(DecodeSound(ReadFixture(name), name, kDefaultMaxSoundFrames, sound, error)) << error;
    return sound;
}

TEST(AudioDecode, VorbisEqualsOggdecFirstChannel)
{
    for (const auto& [name, channels] : {std::pair{"beep.ogg", 1}, std::pair{"stereo.ogg", 2}})
    {
        const DecodedSound sound = Decode(name);
        const std::string file = ShellQuote((AudioFixtureDir() / name).string());
        const auto raw = RunTool("oggdec -Q -R -o - " + file);
        ASSERT_TRUE(raw) << name;
        const std::vector<int16_t> reference = FirstChannel(*raw, channels);
        ASSERT_EQ(sound.samples.size(), reference.size()) << name;
        EXPECT_EQ(sound.channels, channels);
        EXPECT_EQ(sound.rate, std::stoi(*RunTool("soxi -r " + file)));
        EXPECT_EQ(static_cast<int64_t>(sound.samples.size()), std::stoll(*RunTool("soxi -s " + file)));
        int worst = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, std::abs(sound.samples[i] - reference[i]));
        EXPECT_LE(worst, 1) << name;
    }
}

TEST(AudioDecode, Mp3MatchesFfmpegWithinTwoLsbRms)
{
    const DecodedSound sound = Decode("beep.mp3");
    const std::string file = ShellQuote((AudioFixtureDir() / "beep.mp3").string());
    const auto raw = RunTool("ffmpeg -loglevel error -i " + file + " -f s16le -acodec pcm_s16le -");
    ASSERT_TRUE(raw);
    const std::vector<int16_t> reference = FirstChannel(*raw, 1);
    EXPECT_EQ(sound.rate, 44100);
    EXPECT_LE(std::llabs(static_cast<long long>(sound.samples.size()) - static_cast<long long>(reference.size())),
              1152);
    const size_t common = std::min(sound.samples.size(), reference.size());
    ASSERT_GT(common, 40000u);
    double sum = 0;
    for (size_t i = 0; i < common; ++i)
        sum += std::pow(sound.samples[i] - reference[i], 2);
    EXPECT_LE(std::sqrt(sum / static_cast<double>(common)), 2.0);
}

class AudioDecodeLog : public test::LoggerFixture
{
};

TEST_F(AudioDecodeLog, BadFilesGiveTheirTextsAndLogTheirLines)
{
    const std::string dir = AudioFixtureDir().string();
    struct Case
    {
        const char* name;
        std::string expected;
        std::string logged;
    };
    const Case cases[] = {
        {"empty.ogg", "Audio file is empty: empty.ogg", "Audio file is empty 'empty.ogg'"},
        {"cut.ogg", "Failed to decode ogg/vorbis file: cut.ogg", "Failed to decode ogg/vorbis file 'cut.ogg'"},
        // Only a lower-case extension is MP3.
        {"B.MP3", "Failed to decode ogg/vorbis file: B.MP3", "Failed to decode ogg/vorbis file 'B.MP3'"},
        {"x.mp3", "Failed to decode mp3 file: x.mp3 (mp3dec error ",
         "Failed to decode mp3 file 'x.mp3' (mp3dec error "},
    };
    for (const auto& [name, expected, logged] : cases)
    {
        DecodedSound sound;
        std::string error;
        EXPECT_FALSE(DecodeSound(ReadFixture(name), name, kDefaultMaxSoundFrames, sound, error)) << name;
        EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
        EXPECT_TRUE(sound.samples.empty());
        EXPECT_EQ(CountLogged(logged), 1u) << logged;
    }
    // A good file logs its loading line: frames (samples over all channels
    // for MP3) and rate.
    Decode("beep.ogg");
    Decode("beep.mp3");
    EXPECT_TRUE(Logged("Loading vorbis file beep.ogg "));
    EXPECT_TRUE(Logged("Loading mp3 file beep.mp3 "));
}

// An ID3v2 tag's header claims up to 256 MiB; a file of a few bytes more
// than the claim's header must not make the decoder ask for it.
TEST(AudioDecode, HugeTagClaimAllocatesNothingOfIt)
{
    const std::string claim("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10);
    for (const std::string& file : {claim + "\xff\xfb\x90\x00", claim + ReadFixture("beep.mp3")})
    {
        DecodedSound sound;
        std::string error;
        const std::optional<size_t> largest = test::LargestBlockDuring(
            [&] { EXPECT_FALSE(DecodeSound(file, "tag.mp3", kDefaultMaxSoundFrames, sound, error)); });
        if (!largest)
            GTEST_SKIP() << "only AddressSanitizer's allocator tells single blocks";
        EXPECT_LT(*largest, size_t{16} << 20) << file.size() << " bytes";
    }
}

// The comment header of a damaged file asks for more memory than any sound
// needs: for the list itself, or for one comment after the list was made
// (its later entries never set), also from a page whose serial number names
// another stream (the decoder reads it all the same). Either way the file is
// refused, nothing is allocated for it and nothing unset is freed.
TEST(AudioDecode, DamagedCommentHeadersAreRefused)
{
    const std::string beep = ReadFixture("beep.ogg");
    const size_t header = beep.find("\x03vorbis");
    ASSERT_NE(header, std::string::npos);
    const size_t secondPage = beep.find("OggS", 4);
    ASSERT_LT(secondPage, header);
    uint32_t vendorLength = 0;
    std::memcpy(&vendorLength, beep.data() + header + 7, 4);
    const size_t count = header + 11 + vendorLength;
    struct Damage
    {
        uint32_t comments;
        uint32_t firstLength;
        bool otherSerial;
    };
    const Damage damages[] = {{0x7fffffffu, 20u, false}, {3u, 0xfffffff0u, false}, {0x18000000u, 20u, true}};
    for (const auto& [comments, firstLength, otherSerial] : damages)
    {
        std::string bytes = beep;
        std::memcpy(bytes.data() + count, &comments, 4);
        std::memcpy(bytes.data() + count + 4, &firstLength, 4);
        if (otherSerial)
            bytes[secondPage + 17] = static_cast<char>(bytes[secondPage + 17] ^ 0x80);
        DecodedSound sound;
        std::string error;
        EXPECT_FALSE(DecodeSound(bytes, "damaged.ogg", kDefaultMaxSoundFrames, sound, error)) << comments;
        EXPECT_EQ(error, "Failed to decode ogg/vorbis file: damaged.ogg");
    }
}

TEST(AudioDecode, KeepsTheFirstOfManyChannelsAndStopsAtTheCap)
{
    const DecodedSound five = Decode("five.ogg");
    EXPECT_EQ(five.channels, 5);
    EXPECT_EQ(five.samples.size(), static_cast<size_t>(five.rate / 2));

    for (const char* name : {"beep.ogg", "beep.mp3"})
    {
        DecodedSound sound;
        std::string error;
        EXPECT_FALSE(DecodeSound(ReadFixture(name), name, 10000, sound, error)) << name;
        EXPECT_EQ(error, "longer than 10000 frames");
        EXPECT_TRUE(sound.samples.empty());
    }
}
} // namespace
} // namespace ke::audio
