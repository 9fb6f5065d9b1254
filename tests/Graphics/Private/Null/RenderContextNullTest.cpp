/*
 * Checks what the null render context still does although it draws and copies nothing: it tracks
 * resource states, checks ranges, fills reads with zeros, counts draws and logs debug regions and
 * mistakes. Most tests walk a table of cases, with a fresh resource for each so that no state
 * carries over. A resource gets its starting state through SetState, a context call then runs in
 * one of the three transition modes, and the test compares the result, the state afterwards and
 * the log. The debug level chosen when the adapter is made decides which messages appear, so tests
 * of messages make a new adapter for each level.
 */
#include "Graphics/Private/Null/RenderContextNull.h"

#include "Graphics/NullAdapterFixture.h"
#include "Graphics/ShaderConstants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace ke::graphics;
using S = GfxResourceState;
using M = GfxResourceStateTransitionMode;

class RenderContextNullTest : public ke::test::NullAdapterFixture
{
protected:
    // Options that differ from the defaults in debug level and depth buffer mode; the latter
    // decides which attachments the default target reports.
    GraphicsOptions Debug(uint8_t level, DepthBufferMode depth = DepthBufferMode::None)
    {
        GraphicsOptions options;
        options.debugLevel = level;
        options.depthBufferMode = depth;
        return options;
    }
};

TEST_F(RenderContextNullTest, DebugRegionsAreLoggedInNestingOrder)
{
    MakeAdapter(Debug(1));
    IRenderContext& context = Context();
    EXPECT_TRUE(context.BeginRegion("A"));
    EXPECT_TRUE(context.BeginRegion("B"));
    EXPECT_TRUE(context.InsertMarker("M"));
    EXPECT_TRUE(context.EndRegion());
    EXPECT_TRUE(context.EndRegion());
    // The third end has no region left to close: it returns false and logs the last of the
    // expected lines.
    EXPECT_FALSE(context.EndRegion());
    // An end names the region it closes, B before A, so the context has to keep the open names as
    // a stack.
    const std::vector<std::string> expected = {
        "[AdapterNull] Debug Region Begin A", "[AdapterNull] Debug Region Begin B", "[AdapterNull] Debug Marker 'M'",
        "[AdapterNull] Debug Region End B",   "[AdapterNull] Debug Region End A",
        "[AdapterNull] EndRegion without an open debug region"};
    const std::vector<std::string> lines = LoggedLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];

    // At level 0 nothing is logged and the regions are not checked either: the second EndRegion
    // has no partner and still returns true, unlike at level 1.
    MakeAdapter(Debug(0));
    // Taken after the adapter is made, so that lines logged before this point do not count.
    const size_t before = LoggedLines().size();
    EXPECT_TRUE(Context().BeginRegion("quiet"));
    EXPECT_TRUE(Context().InsertMarker("quiet"));
    EXPECT_TRUE(Context().EndRegion());
    EXPECT_TRUE(Context().EndRegion());
    EXPECT_EQ(LoggedLines().size(), before);
}

TEST_F(RenderContextNullTest, ExplicitTransitionsResolveTheOldState)
{
    MakeAdapter();
    // A wrong oldState is logged but the transition still goes through. An Unknown oldState is
    // replaced by the texture's own state; if that is Unknown too, the call fails and changes
    // nothing. When the texture alone is Unknown there is nothing to compare with, so oldState is
    // taken without a message. With update false the call succeeds and the recorded state stays
    // CopySource.
    const struct
    {
        S actual, oldState, newState;
        bool update, result;
        S after;
        const char* logged;
    } cases[] = {
        {S::Undefined, S::Undefined, S::CopyDest, true, true, S::CopyDest, nullptr},
        {S::ShaderResource, S::RenderTarget, S::CopyDest, true, true, S::CopyDest,
         "TransitionTextureState: oldState (=ResourceStateRenderTarget) does not match the actual texture state "
         "(=ResourceStateShaderResource)"},
        {S::CopySource, S::Unknown, S::ShaderResource, false, true, S::CopySource, nullptr},
        {S::Unknown, S::Unknown, S::CopyDest, true, false, S::Unknown,
         "TransitionTextureState: both texture state and oldState are Unknown"},
        {S::Unknown, S::VertexBuffer, S::CopyDest, true, true, S::CopyDest, nullptr},
    };
    for (const auto& c : cases)
    {
        RefPtr<ITexture> texture = MakeTexture(TextureType::Texture2D, 4, 4);
        texture->SetState(c.actual);
        const size_t before = LoggedLines().size();
        EXPECT_EQ(Context().TransitionTextureState(texture.Get(), c.oldState, c.newState, c.update), c.result);
        EXPECT_EQ(texture->GetState(), c.after);
        // The count catches messages a case should not give, which a search for the expected text
        // would miss.
        EXPECT_EQ(LoggedLines().size(), before + (c.logged ? 1 : 0));
        if (c.logged)
        {
            EXPECT_TRUE(Logged(c.logged)) << c.logged;
        }
    }

    // Buffers and acceleration structures follow the same rules, with messages that name their own
    // kind of resource.
    RefPtr<IBuffer> buffer = MakeBuffer(16);
    buffer->SetState(S::CopySource);
    EXPECT_TRUE(Context().TransitionBufferState(buffer.Get(), S::CopyDest, S::VertexBuffer, true));
    EXPECT_TRUE(Logged("TransitionBufferState: oldState (=ResourceStateCopyDest) does not match the actual buffer "
                       "state (=ResourceStateCopySource)"));
    EXPECT_EQ(buffer->GetState(), S::VertexBuffer);
    AccelerationStructureDesc structureDesc{GfxIAccelerationStructureType::TopLevel, 0, 64};
    RefPtr<IAccelerationStructure> structure = adapter->CreateTLAS(&structureDesc, nullptr, 0, false, "tlas");
    structure->SetState(S::Unknown);
    EXPECT_FALSE(Context().TransitionAccelerationStructureState(structure.Get(), S::Unknown, S::ShaderResource, true));
    EXPECT_TRUE(Logged("TransitionAccelerationStructureState: both acceleration structure state and oldState are "
                       "Unknown"));
}

TEST_F(RenderContextNullTest, OperationsTransitionVerifyOrTrustByMode)
{
    MakeAdapter();
    // Transition moves a known state to CopyDest, Verify fails on a wrong state without changing
    // it, and None does not look. Unknown means the caller tracks the state itself: Transition and
    // Verify both succeed and leave it Unknown.
    const struct
    {
        M mode;
        S before;
        bool result;
        S after;
    } cases[] = {
        {M::Transition, S::Undefined, true, S::CopyDest},
        {M::Transition, S::VertexBuffer | S::IndexBuffer, true, S::CopyDest},
        {M::Transition, S::Unknown, true, S::Unknown},
        {M::Verify, S::CopyDest, true, S::CopyDest},
        {M::Verify, S::VertexBuffer, false, S::VertexBuffer},
        {M::Verify, S::Unknown, true, S::Unknown},
        {M::None, S::VertexBuffer, true, S::VertexBuffer},
    };
    for (const auto& c : cases)
    {
        RefPtr<IBuffer> buffer = MakeBuffer(64, "written");
        buffer->SetState(c.before);
        // The null data pointer is accepted, so the result here depends on mode and state alone.
        EXPECT_EQ(Context().WriteBuffer(buffer.Get(), 0, 64, nullptr, 0, c.mode), c.result) << Bits(c.mode);
        EXPECT_EQ(buffer->GetState(), c.after) << Bits(c.mode);
    }
    // Exactly one message: the Verify row that starts in VertexBuffer. The None row starts in the
    // same state and must stay silent.
    EXPECT_EQ(CountLogged("RenderContextNull::WriteBuffer requires buffer to be transitioned to ResourceStateCopyDest "
                          "state. Actual buffer state: ResourceStateVertexBuffer. Use appropriate state transition "
                          "flags or explicitly transition the buffer using RenderContext::TransitionBufferState() "
                          "method."),
              1u);

    // A read-only state already held needs nothing; the adapter's shortcuts
    // transition.
    RefPtr<IBuffer> vertices = MakeBuffer(32);
    vertices->SetState(S::VertexBuffer | S::IndexBuffer);
    // Verify asks whether the needed state is among those held, not whether it is the whole state,
    // so VertexBuffer together with IndexBuffer passes.
    EXPECT_TRUE(Context().BindIndexBuffer(vertices.Get(), 0, GfxVertexComponentFormat::UInt16, M::Verify));
    // A new buffer is not yet in the VertexBuffer state, and Verify will not put it there.
    EXPECT_FALSE(Context().BindVertexBuffer(0, MakeBuffer(4).Get(), 0, M::Verify));
    std::vector<unsigned char> bytes(8);
    // This shortcut has no mode parameter; the CopySource state afterwards shows that it
    // transitions.
    EXPECT_TRUE(adapter->ReadBuffer(vertices.Get(), 0, 8, bytes.data()));
    EXPECT_EQ(vertices->GetState(), S::CopySource);

    // Drawing into a target brings its attachments into their render states.
    RefPtr<ITexture> colour = MakeTexture(TextureType::Texture2D, 8, 8);
    RefPtr<ITexture> depth = MakeTexture(TextureType::Texture2D, 8, 8);
    RenderTargetDesc targetDesc{8, 8, 1, 0, Bits(RTAttachmentFlags::Depth | RTAttachmentFlags::Color0)};
    // Depth comes before colour, following the order of the flag bits (2 for depth, 8 for the
    // first colour) and not the order in which the flags are written above.
    ITexture* attachments[] = {depth.Get(), colour.Get()};
    RefPtr<IRenderTarget> target = adapter->CreateRenderTarget(&targetDesc, attachments, "target", nullptr, false);
    EXPECT_TRUE(Context().SetRenderTarget(target.Get(), 0, true));
    // The draws below still reach the attachments after the local reference has gone, so the
    // context must hold its own reference to the bound target.
    target.Reset();
    // The attachments are still in the states they were made with. Binding the target did not
    // change them, so a draw that may only verify fails.
    EXPECT_FALSE(Context().Draw(0, 3, 0, 1, M::Verify));
    EXPECT_TRUE(Logged("Failed to transition attachment"));
    VertexStream stream;
    stream.buffer = vertices.Get();
    VertexStream* streams[] = {&stream};
    DrawCommand command{0, 3, 0, 0, 0};
    // A null pipeline is accepted here. The call moves the vertex buffer as well as the
    // attachments, from the CopySource state left by the read above.
    EXPECT_TRUE(Context().DrawStreams(nullptr, streams, 1, &command, 1, M::Transition));
    EXPECT_EQ(colour->GetState(), S::RenderTarget);
    EXPECT_EQ(depth->GetState(), S::DepthWrite);
    EXPECT_EQ(vertices->GetState(), S::VertexBuffer);
    // The same kind of draw that failed before now passes, since the transitions have been
    // recorded.
    EXPECT_TRUE(Context().Draw(0, 3, 0, 1, M::Verify));

    // Draws count in the attached record only, an instance count of 0 as one
    // instance.
    FrameStatistics statistics;
    Context().frameStatistics = &statistics;
    // The vertices add up to 3 + 6 = 9 and are not multiplied by the instances; the instances add
    // up to 1 + 4 = 5.
    const DrawCommand commands[] = {{0, 3, 0, 0, 0}, {0, 6, 0, 4, 0}};
    EXPECT_TRUE(Context().DrawStreams(nullptr, streams, 1, commands, 2, M::Transition));
    // With the record detached, the second submission must leave the totals alone; counted, it
    // would double them to 4, 18 and 10. Detaching also keeps the context from pointing at a local
    // that is about to go.
    Context().frameStatistics = nullptr;
    EXPECT_TRUE(Context().DrawStreams(nullptr, streams, 1, commands, 2, M::Transition));
    EXPECT_EQ(statistics.drawCalls, 2u);
    EXPECT_EQ(statistics.vertices, 9u);
    EXPECT_EQ(statistics.instancesRendered, 5u);
}

// The adapter's WriteBuffer answers writes inside the buffer itself: its
// result, the buffer's state after it and what it logs are those of the
// context's write in Transition mode, which it leaves the refusals to.
TEST_F(RenderContextNullTest, TheAdapterWriteShortcutDoesWhatTheContextsWriteDoes)
{
    MakeAdapter();
    // Covers no state, an untracked one, the target state alone and mixed with another, and states
    // that have to change, since a shortcut could treat any of these differently.
    const S states[] = {
        S::Undefined, S::Unknown, S::CopyDest, S::VertexBuffer | S::IndexBuffer, S::CopyDest | S::VertexBuffer,
        S::CopySource};
    // The ranges sit on the edges of the 64 bytes: {16, 48} ends exactly at 64, {16, 49} one byte
    // later, {64, 0} is empty at the end and {65, 0} empty beyond it. In the last one offset plus
    // size wraps round to 1, so a check that simply adds them would take it for inside.
    const struct
    {
        uint64_t offset, size;
    } ranges[] = {{0, 64}, {16, 48}, {64, 0}, {16, 49}, {65, 0}, {~uint64_t{0}, 2}};
    const std::vector<unsigned char> bytes(64);
    for (const S state : states)
        for (const auto& range : ranges)
        {
            SCOPED_TRACE(testing::Message()
                         << "state " << Bits(state) << ", " << range.size << " bytes at " << range.offset);
            // Two buffers in the same starting state, one for each path, so that neither write
            // sees what the other did. Their names tell the messages apart.
            RefPtr<IBuffer> ours = MakeBuffer(64, "ours");
            RefPtr<IBuffer> theirs = MakeBuffer(64, "theirs");
            ours->SetState(state);
            theirs->SetState(state);
            // The log grows over the 36 combinations; counting from here keeps earlier refusals
            // out of the comparison.
            const int64_t since = KELog::Get().GetLastMessageId();
            // Mind the argument order: the adapter takes the data before the size, the context the
            // size before the data.
            EXPECT_EQ(adapter->WriteBuffer(ours.Get(), range.offset, bytes.data(), range.size, 0),
                      Context().WriteBuffer(theirs.Get(), range.offset, range.size, bytes.data(), 0, M::Transition));
            EXPECT_EQ(ours->GetState(), theirs->GetState());
            EXPECT_EQ(ke::test::CountLoggedSince(since, "lie outside buffer 'ours'"),
                      ke::test::CountLoggedSince(since, "lie outside buffer 'theirs'"));
        }
}

TEST_F(RenderContextNullTest, ReadsFillZerosAndRefuseRangesOutsideTheResource)
{
    MakeAdapter();
    RefPtr<IBuffer> buffer = MakeBuffer(32);
    // Longer than any read below and filled with a marker, so that both the zeros and the end of
    // the write can be seen. The data lands at the start of the destination, not at the buffer
    // offset 8.
    std::vector<unsigned char> bytes(40, 0xCD);
    EXPECT_TRUE(Context().ReadBuffer(buffer.Get(), 8, 24, bytes.data(), M::Transition));
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 24), std::vector<unsigned char>(24, 0));
    EXPECT_EQ(bytes[24], 0xCD);
    // The asynchronous read returns handle 1 when accepted and 0 when refused.
    EXPECT_EQ(Context().ReadBufferAsync(buffer.Get(), 0, 32, bytes.data(), M::Transition), 1u);
    // 8 + 25 = 33 is one byte past the end. The next call uses an offset whose sum with the size
    // wraps round to 1 and must be refused as well.
    EXPECT_FALSE(Context().ReadBuffer(buffer.Get(), 8, 25, bytes.data(), M::Transition));
    EXPECT_EQ(Context().ReadBufferAsync(buffer.Get(), ~uint64_t{0}, 2, bytes.data(), M::Transition), 0u);
    EXPECT_TRUE(Logged("25 bytes at offset 8 lie outside buffer 'buffer' of 32 bytes"));

    // A region is given in texels of level 0 and halved for each further level, never below one
    // texel: level 5 of 64 x 32 is 2 x 1, 8 bytes, and level 6 is 1 x 1, 4 bytes. Compressed
    // levels count whole blocks, so 16 x 16 in DXT1 takes 4 x 4 x 8 = 128 bytes.
    const struct
    {
        TextureType type;
        uint32_t width, height, layers, mips;
        // The last pair selects layers, so 1 to 3 reads two. For a 1D array the vertical pair does
        // that instead: its huge end is cut to the two layers, 2 x 32 bytes. A cube range of 9 to
        // 12, wholly past the last face, still yields one face of 64 bytes.
        TextureRegion region;
        uint32_t firstLevel, levelCount;
        ke::PixelFormat format;
        // Levels follow one another without gaps, so the sum of these sizes is the number of bytes
        // the read must fill.
        std::vector<size_t> levelBytes;
    } cases[] = {
        {TextureType::Texture2D, 64, 32, 1, 2, {0, 64, 0, 32, 0, 1}, 0, 2, ke::PixelFormat::RGBA8888, {8192, 2048}},
        {TextureType::Texture2D, 64, 32, 1, 7, {0, 64, 0, 32, 0, 1}, 5, 2, ke::PixelFormat::RGBA8888, {8, 4}},
        {TextureType::Texture2D, 64, 32, 1, 1, {16, 48, 8, 16, 0, 1}, 0, 1, ke::PixelFormat::R32f, {32 * 8 * 4}},
        {TextureType::Texture2D, 16, 16, 1, 3, {0, 16, 0, 16, 0, 1}, 0, 3, ke::PixelFormat::DXT1, {128, 32, 8}},
        {TextureType::Texture2DArray, 8, 8, 4, 1, {0, 8, 0, 8, 1, 3}, 0, 1, ke::PixelFormat::Unknown, {2 * 256}},
        {TextureType::TextureCube, 4, 4, 6, 1, {0, 4, 0, 4, 0, 6}, 0, 1, ke::PixelFormat::RGBA8888, {6 * 64}},
        // Layers past the texture's last are cut there, as the axes are.
        {TextureType::Texture2DArray, 8, 8, 4, 1, {0, 8, 0, 8, 2, 1000000}, 0, 1, ke::PixelFormat::Unknown, {2 * 256}},
        {TextureType::Texture1DArray, 8, 1, 2, 1, {0, 8, 0, 1u << 31, 0, 1}, 0, 1, ke::PixelFormat::Unknown, {2 * 32}},
        {TextureType::TextureCube, 4, 4, 6, 1, {0, 4, 0, 4, 9, 12}, 0, 1, ke::PixelFormat::RGBA8888, {64}},
    };
    for (const auto& c : cases)
    {
        RefPtr<ITexture> texture = MakeTexture(c.type, c.width, c.height, c.layers, c.mips);
        size_t total = 0;
        for (size_t levelBytes : c.levelBytes)
            total += levelBytes;
        // The 16 spare bytes catch a read that writes more than the cut region needs.
        std::vector<unsigned char> out(total + 16, 0xEE);
        ASSERT_TRUE(Context().ReadTexture(texture.Get(), &c.region, c.firstLevel, c.levelCount, c.format, out.data(),
                                          M::Transition));
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i < total ? 0 : 0xEE) << "byte " << i << " of " << c.width << "x" << c.height;
        EXPECT_EQ(texture->GetState(), S::CopySource);
    }
    RefPtr<ITexture> texture = MakeTexture(TextureType::Texture2D, 8, 8, 1, 2, "two levels");
    TextureRegion region{0, 8, 0, 8, 0, 1};
    std::vector<unsigned char> out(1024);
    // Unlike layers, levels are not cut to what exists: 1 + 2 = 3 goes past the two levels, and
    // the whole read is refused.
    EXPECT_FALSE(Context().ReadTexture(texture.Get(), &region, 1, 2, ke::PixelFormat::RGBA8888, out.data(),
                                       M::Transition));
    EXPECT_TRUE(Logged("2 levels from level 1 exceed the 2 of texture 'two levels'"));
}

TEST_F(RenderContextNullTest, BlitsWarnAboutMissingAttachmentsAboveDebugLevelThree)
{
    MakeAdapter(Debug(4, DepthBufferMode::DepthAndStencil));
    RefPtr<ITexture> colour = MakeTexture(TextureType::Texture2D, 8, 8);
    RenderTargetDesc targetDesc{8, 8, 1, 0, Bits(RTAttachmentFlags::Color0)};
    ITexture* attachments[] = {colour.Get()};
    RefPtr<IRenderTarget> target = adapter->CreateRenderTarget(&targetDesc, attachments, "colour", nullptr, false);
    const uint64_t depth = Bits(RTAttachmentFlags::Depth);
    // A null source means the default target, whose mask here is 12 and lacks the depth bit 2; the
    // other target has just 8. Both ends are reported, yet the blit succeeds because the extra
    // flags are dropped.
    EXPECT_TRUE(adapter->BlitRenderTarget(nullptr, nullptr, target.Get(), nullptr, depth, M::Transition));
    EXPECT_TRUE(Logged("Source render target (12) does not have all the attachments specified in the blit operation "
                       "(2). Additional attachment flags will be ignored."));
    EXPECT_TRUE(Logged("Destination render target (8) does not have all the attachments specified in the blit "
                       "operation (2). Additional attachment flags will be ignored."));

    MakeAdapter(Debug(3, DepthBufferMode::DepthAndStencil));
    const size_t before = LoggedLines().size();
    // Both ends are the default target and neither requested bit, 2 or 64, is in its mask of 12.
    // At level 3 this goes unreported, and the result is the same.
    EXPECT_TRUE(adapter->BlitRenderTarget(nullptr, nullptr, nullptr, nullptr, depth | 64, M::Transition));
    EXPECT_EQ(LoggedLines().size(), before);
}

TEST_F(RenderContextNullTest, RenderTargetAttachmentsAreCheckedAboveDebugLevelThree)
{
    // Level 3 runs first, so the warning cannot already be in the log from level 4 when its
    // absence is checked.
    for (uint8_t level : {uint8_t{3}, uint8_t{4}})
    {
        MakeAdapter(Debug(level));
        RefPtr<ITexture> narrow = MakeTexture(TextureType::Texture2D, 128, 256);
        RenderTargetDesc desc{256, 256, 1, 0, Bits(RTAttachmentFlags::Color0 | RTAttachmentFlags::Color1)};
        // The second colour attachment is announced in the flags but null. Creation accepts that,
        // and asking for it gives null, just as for the depth attachment that was never announced.
        ITexture* attachments[] = {narrow.Get(), nullptr};
        RefPtr<IRenderTarget> target = adapter->CreateRenderTarget(&desc, attachments, "rt", nullptr, false);
        EXPECT_EQ(target->GetAttachment(Bits(RTAttachmentFlags::Color0)), narrow.Get());
        EXPECT_EQ(target->GetAttachment(Bits(RTAttachmentFlags::Color1)), nullptr);
        EXPECT_EQ(target->GetAttachment(Bits(RTAttachmentFlags::Depth)), nullptr);
        // The size comes from the attached texture, 128 x 256, and not from the 256 x 256 of the
        // description.
        EXPECT_EQ(target->GetSize(), narrow->GetSize());
        EXPECT_FALSE(target->Resize(16, 16));
        EXPECT_EQ(Logged("Attachment Color0 has different width (=128) than the render target (=256). This is "
                         "probably not what you want."),
                  level == 4);
        // The heights agree at 256, so the width must be the one dimension reported.
        EXPECT_FALSE(Logged("different height"));
    }
}
} // namespace
