/*
 * Checks how _RAtomTSegmMan cuts atlas textures into TSegms and lends them out in least recently
 * used order. AddMat fills a material's list 0 with unused TSegms; TakeLRUTSegm takes from the
 * head and moves the TSegm to the tail, TouchTSegm stamps it, and ReleaseTSegm makes it the next
 * to be taken. Failures come back as -1, a null pointer or false. The format helpers are checked
 * against a table.
 */
#include "kvRendScene/RAtomTSegmMan.h"

#include "kvRendScene/kvRendVolumeVideo/PrintCapture.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace KERendVolume;

namespace
{

using kvtest::Capture;
using kvtest::g_printed;

// 8192 / 64 gives 128 columns and 128 rows, so this pair makes 16,384 TSegms.
const float kAtlas[3] = {8192, 8192, 1};
const int32_t kTSegm[3] = {64, 64, 1};

} // namespace

TEST(RAtomTSegmMan, AnAtlasIsCutRowByRowIntoTheLRUList)
{
    _RAtomTSegmMan man;
    const int32_t mat = man.AddMat(3, _RAtomTSegmMan::_Mat::TEXTURE_DXT1_with_ALPHA, kAtlas, kTSegm);
    ASSERT_EQ(mat, 0);
    const _RAtomTSegmMan::_Mat* record = man.GetMat(mat);
    EXPECT_EQ(record->total, 16384);
    EXPECT_EQ(record->lists[0].count, 16384);
    EXPECT_EQ(record->frameworkTextureIndex, 3);
    const _RAtomTSegm* head = man.GetTSegm(record->lists[0].head);
    const _RAtomTSegm* tail = man.GetTSegm(record->lists[0].tail);
    EXPECT_EQ((std::array{head->GetX(), head->GetY(), head->GetZ()}), (std::array{0, 0, 0}));
    // Positions count TSegms and not texels, so the last one of 128 x 128 is at 127, 127.
    EXPECT_EQ((std::array{tail->GetX(), tail->GetY(), tail->GetZ()}), (std::array{127, 127, 0}));
    // The second in the list is one step along x: a row is finished before the next begins.
    EXPECT_EQ(man.GetTSegm(man.GetTSegm(record->lists[0].head)->lruNext)->GetX(), 1);
    EXPECT_EQ(man.FindFirstValidMat(), mat);

    man.ReleaseVRAMResources();
    EXPECT_EQ(man.GetMat(mat), nullptr);
    EXPECT_EQ(man.GetTSegmCount(), 0);
    EXPECT_EQ(man.AddMat(0, 0, kAtlas, kTSegm), 0); // usable again afterwards
}

TEST(RAtomTSegmMan, AGridWiderThanThePositionFieldsKeepsToThem)
{
    // 8 x 8 TSegms in 8192 x 8192 texels make 1024 columns and rows, past
    // the 512 that a TSegm's position holds: only the addressable TSegms are
    // made, so no two name the same texels.
    _RAtomTSegmMan man;
    const int32_t small[3] = {8, 8, 1};
    const int32_t mat = man.AddMat(0, 0, kAtlas, small);
    ASSERT_EQ(mat, 0);
    // 512 * 512 is 262,144 TSegms, a quarter of the 1024 * 1024 that would fit the atlas.
    EXPECT_EQ(man.GetMat(mat)->total, 512 * 512);
    // With rows of 512, index 512 has to be the start of the second row.
    const _RAtomTSegm* second = man.GetTSegm(512);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ((std::array{second->GetX(), second->GetY()}), (std::array{0, 1}));
}

TEST(RAtomTSegmMan, BadDimensionsAreRefusedWithTheSizes)
{
    kvOut.Reset();
    kvOut.SetOutputCallback(Capture);
    _RAtomTSegmMan man;
    const float small[3] = {32, 8192, 1};
    const float empty[3] = {8192, 8192, 0};
    for (const float* size : {small, empty})
    {
        // Clearing in each round means the text checked below is the one for the empty size. The
        // other size fails because 32 texels are narrower than one TSegm.
        g_printed.clear();
        EXPECT_EQ(man.AddMat(7, 0, size, kTSegm), -1);
    }
    EXPECT_EQ(g_printed, "Error: _RAtomTSegmMan::AddMat: Framework texture #7 has bad dimensions (8192.00,8192.00,0.00)!\n");
    const int32_t zero[3] = {0, 64, 1};
    EXPECT_EQ(man.AddMat(7, 0, kAtlas, zero), -1);
    kvOut.Reset();
    // The refused calls added no material, so neither search has anything to find.
    EXPECT_EQ(man.FindFirstValidMat(), -1);
    EXPECT_EQ(man.FindMatWithMostFreeTSegms(), -1);
}

TEST(RAtomTSegmMan, TakeTouchAndReleaseFollowTheLRUOrder)
{
    _RAtomTSegmMan man;
    const float atlas[3] = {256, 128, 1};
    const int32_t mat = man.AddMat(0, 0, atlas, kTSegm); // 4 x 2 TSegms
    ASSERT_GE(mat, 0);
    ASSERT_EQ(man.GetMat(mat)->total, 8);

    // A limit of -1 accepts a TSegm that is still unused. Taking it marks it as in use and moves
    // it to the tail, behind those not yet handed out.
    const int32_t first = man.TakeLRUTSegm(mat, -1, false);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(man.GetTSegm(first)->IsInUse());
    EXPECT_EQ(man.GetMat(mat)->lists[0].tail, first);
    EXPECT_EQ(man.GetMat(mat)->used, 1);
    man.TouchTSegm(first, 5);
    EXPECT_EQ(man.GetTSegm(first)->timeStamp, 5);

    // Take the other seven; then the head is stamped and the renderer's
    // limit of -1 gets nothing, while any age recycles the oldest.
    for (int i = 0; i < 7; ++i)
        man.TouchTSegm(man.TakeLRUTSegm(mat, -1, false), 10 + i);
    EXPECT_EQ(man.GetMat(mat)->used, 8);
    EXPECT_EQ(man.TakeLRUTSegm(mat, -1, false), -1);
    EXPECT_FALSE(man.MatHasFreeTSegms(mat, 1));
    // The first TSegm has stamp 5 and the others 10 to 16, so it is the oldest and is recycled. It
    // was already in use, which is why the used count stays at 8.
    EXPECT_EQ(man.TakeLRUTSegm(mat, 0, true), first);
    EXPECT_EQ(man.GetMat(mat)->used, 8);

    // A released TSegm is the next one handed out.
    const int32_t released = man.GetMat(mat)->lists[0].tail == first ? man.GetMat(mat)->lists[0].head : first;
    man.ReleaseTSegm(released);
    EXPECT_EQ(man.GetTSegm(released)->timeStamp, -1);
    EXPECT_EQ(man.GetTSegm(released)->owner, -1);
    EXPECT_EQ(man.GetMat(mat)->used, 7);
    EXPECT_TRUE(man.MatHasFreeTSegms(mat, 1));
    EXPECT_EQ(man.TakeLRUTSegm(mat, -1, false), released);
    // Taking and releasing reorder the list but never change its length.
    EXPECT_EQ(man.GetMat(mat)->lists[0].count, 8);
}

TEST(RAtomTSegmMan, MaterialChoiceByFreeCount)
{
    _RAtomTSegmMan man;
    const float atlas[3] = {128, 128, 1};
    const int32_t a = man.AddMat(0, 0, atlas, kTSegm);
    const int32_t b = man.AddMat(1, 2, atlas, kTSegm);
    // Both atlases hold 2 x 2 = 4 TSegms. The search for the most free ones lets a later material
    // win a tie, whereas FindMatWithFreeTSegms stops at the first that has enough.
    EXPECT_EQ(man.FindMatWithMostFreeTSegms(), b); // a tie goes to the later one
    EXPECT_EQ(man.FindMatWithFreeTSegms(4), a);
    man.TakeLRUTSegm(a, -1, false);
    // One TSegm is gone from a, leaving 3, so a request for 4 moves on to b.
    EXPECT_EQ(man.FindMatWithFreeTSegms(4), b);
    EXPECT_EQ(man.FindMatWithFreeTSegms(5), -1);
    // Material 9 does not exist, so the answer is false even when no free TSegms are asked for.
    EXPECT_FALSE(man.MatHasFreeTSegms(9, 0));
    EXPECT_EQ(man.CreateMatTSegms(9, nullptr, nullptr), -1);
}

TEST(RAtomTSegmMan, FormatNamesAndSizes)
{
    // A format of -1 has its own name, NOT_SET, while an unknown number such as 5 is INVALID. Both
    // report -1 bits, so a caller must check the size before computing with it.
    const struct
    {
        int32_t format;
        const char* longName;
        const char* shortName;
        int32_t bits;
    } rows[] = {{0, "TEXTURE_RGBA8888", "RGBA", 32},       {1, "TEXTURE_DXT1_with_ALPHA", "DXT1wA", 4},
                {2, "TEXTURE_PBR_FMT0", "PBR0", 32},       {3, "TEXTURE_ETC2_PTALPHA", "ETC2ptA", 4},
                {-1, "NOT_SET", "NONE", -1},               {5, "INVALID", "INVALID", -1}};
    for (const auto& row : rows)
    {
        EXPECT_STREQ(GetFrameworkTextureFormatName(row.format, false), row.longName);
        EXPECT_STREQ(GetFrameworkTextureFormatName(row.format, true), row.shortName);
        EXPECT_EQ(GetFrameworkTextureBitsPerTexel(row.format), row.bits);
    }
    EXPECT_EQ(FormatTSegmResolution(32, 36, false), "(32,36)");
    // The flag adds a line break at the end of the text.
    EXPECT_EQ(FormatTSegmResolution(64, 64, true), "(64,64)\n");
}
