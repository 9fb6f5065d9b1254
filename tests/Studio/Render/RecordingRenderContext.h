/*
 * Passes calls on to the inner context with their arguments unchanged and returns its result as it
 * is, so the code under test sees the inner context's answers. The two BlitTexture overloads first
 * append an entry to blits, which a test reads afterwards in call order. Nothing in the class
 * empties that list, so a test interested in one step clears it beforehand or remembers its size.
 */
#pragma once

// A render context in front of a real one (the null back end's): every
// operation goes to the inner context, and the texture copies are recorded
// with their regions. Install it as the forwarding adapter's context 0.

#include "Graphics/Objects.h"
#include "Graphics/RenderContext.h"

#include <cstdint>
#include <vector>

namespace ke::test
{
class RecordingRenderContext final : public ke::graphics::IRenderContext
{
public:
    using Mode = ke::graphics::GfxResourceStateTransitionMode;

    // The base part is built separately, with the adapter given here and index 0, so whatever
    // IRenderContext stores itself is distinct from what inner stores. RayTracingFixture passes
    // the forwarding adapter here, while inner comes from the real one.
    RecordingRenderContext(ke::graphics::IAdapter* adapter, ke::graphics::IRenderContext* context)
        : IRenderContext(adapter, 0), inner(context)
    {
    }

    // One copy as the caller asked for it. The regions are held by value, because the caller's may
    // be locals that are gone when the test looks. The textures are plain pointers that keep
    // nothing alive: compare them, but do not follow them once the texture may have been released.
    struct Blit
    {
        ke::graphics::ITexture* source = nullptr;
        ke::graphics::TextureRegion from;
        ke::graphics::ITexture* destination = nullptr;
        ke::graphics::TextureRegion to;
        Mode mode = Mode::None;
    };
    // Holds requests, not successes: an entry is added before inner is called and stays even when
    // inner returns false.
    std::vector<Blit> blits;
    // A plain pointer that holds no reference, so the inner context has to outlive the calls made
    // through this object.
    ke::graphics::IRenderContext* inner;

    bool BlitTexture(ke::graphics::ITexture* s, const ke::graphics::TextureRegion* sr, ke::graphics::ITexture* d,
                     const ke::graphics::TextureRegion* dr, Mode m) override
    {
        // A null region is recorded as a default TextureRegion while inner still receives the
        // null, so in the list a null region and an explicit default one look the same.
        blits.push_back({s, sr ? *sr : ke::graphics::TextureRegion{}, d, dr ? *dr : ke::graphics::TextureRegion{}, m});
        return inner->BlitTexture(s, sr, d, dr, m);
    }
    // The values sm, dm and n reach inner but are not recorded. A call with sm 2, dm 0 and n 1
    // leaves the same entry as the shorter overload given the same textures, regions and mode. If
    // inner implements one overload through the other, it does so on itself, so one call here
    // still adds one entry.
    bool BlitTexture(ke::graphics::ITexture* s, const ke::graphics::TextureRegion* sr, uint32_t sm,
                     ke::graphics::ITexture* d, const ke::graphics::TextureRegion* dr, uint32_t dm, uint32_t n,
                     Mode m) override
    {
        blits.push_back({s, sr ? *sr : ke::graphics::TextureRegion{}, d, dr ? *dr : ke::graphics::TextureRegion{}, m});
        return inner->BlitTexture(s, sr, sm, d, dr, dm, n, m);
    }

    bool BeginRenderPass(ke::graphics::IRenderTarget* t, const ke::graphics::ClearValue* c, bool v) override
    {
        return inner->BeginRenderPass(t, c, v);
    }
    bool NextSubpass() override { return inner->NextSubpass(); }
    bool EndRenderPass() override { return inner->EndRenderPass(); }
    // A null target goes through untouched; what it means is left to inner.
    bool SetRenderTarget(ke::graphics::IRenderTarget* t, uint32_t u, bool v) override
    {
        return inner->SetRenderTarget(t, u, v);
    }
    bool ClearRenderTarget(ke::graphics::IRenderTarget* t, uint64_t m, const ke::graphics::ClearValue* c,
                           Mode mode) override
    {
        return inner->ClearRenderTarget(t, m, c, mode);
    }
    // Leaves no entry in blits, so a test that expects a copy between render targets cannot find
    // it there.
    bool BlitRenderTarget(ke::graphics::IRenderTarget* s, const ke::graphics::Rect* sr,
                          ke::graphics::IRenderTarget* d, const ke::graphics::Rect* dr, uint64_t m,
                          Mode mode) override
    {
        return inner->BlitRenderTarget(s, sr, d, dr, m, mode);
    }
    bool SetViewport(const ke::graphics::Rect* r) override { return inner->SetViewport(r); }
    bool SetDefaultViewport() override { return inner->SetDefaultViewport(); }
    bool SetScissor(const ke::graphics::Rect* r, bool e) override { return inner->SetScissor(r, e); }
    bool SetDefaultScissor() override { return inner->SetDefaultScissor(); }
    // Regions are not counted or balanced here: an EndRegion without its BeginRegion reaches inner
    // as it is.
    bool BeginRegion(const char* n) override { return inner->BeginRegion(n); }
    bool EndRegion() override { return inner->EndRegion(); }
    bool InsertMarker(const char* n) override { return inner->InsertMarker(n); }
    // Nothing bound is remembered in this class, so the Draw overload that takes no pipeline
    // relies on what inner has kept from the calls forwarded earlier.
    bool BindPipeline(ke::graphics::IPipeline* p, ke::graphics::IShaderConstantProvider* c, Mode m) override
    {
        return inner->BindPipeline(p, c, m);
    }
    bool BindVertexBuffer(uint32_t b, ke::graphics::IBuffer* buffer, uint64_t o, Mode m) override
    {
        return inner->BindVertexBuffer(b, buffer, o, m);
    }
    bool BindVertexStreams(ke::graphics::VertexStream* const* s, uint64_t n, Mode m) override
    {
        return inner->BindVertexStreams(s, n, m);
    }
    bool BindIndexBuffer(ke::graphics::IBuffer* b, uint64_t o, ke::graphics::GfxVertexComponentFormat f,
                         Mode m) override
    {
        return inner->BindIndexBuffer(b, o, f, m);
    }
    bool Draw(ke::graphics::IPipeline* p, ke::graphics::IShaderConstantProvider* c,
              const ke::graphics::IndexStream* i, ke::graphics::VertexStream* const* s, uint64_t n,
              const ke::graphics::DrawCommand* d, uint64_t dn, Mode m) override
    {
        return inner->Draw(p, c, i, s, n, d, dn, m);
    }
    bool Draw(uint32_t fv, uint32_t vc, uint32_t fi, uint32_t ic, Mode m) override
    {
        return inner->Draw(fv, vc, fi, ic, m);
    }
    bool DrawStreams(const ke::graphics::IndexStream* i, ke::graphics::VertexStream* const* s, uint64_t n,
                     const ke::graphics::DrawCommand* d, uint64_t dn, Mode m) override
    {
        return inner->DrawStreams(i, s, n, d, dn, m);
    }
    bool TraceRays(ke::graphics::IPipeline* p, ke::graphics::IShaderConstantProvider* c, ke::graphics::IBuffer* t,
                   uint32_t w, uint32_t h, uint32_t d, Mode m) override
    {
        return inner->TraceRays(p, c, t, w, h, d, m);
    }
    // Many neighbouring parameters share a type, so two swapped arguments would still compile.
    // Keep the forwarded order equal to the declared one: rgo, mo, ms, ho, hs, co, cs, then w, h,
    // d.
    bool TraceRays(ke::graphics::IPipeline* p, ke::graphics::IShaderConstantProvider* c, ke::graphics::IBuffer* rg,
                   uint64_t rgo, ke::graphics::IBuffer* mb, uint64_t mo, uint64_t ms, ke::graphics::IBuffer* hb,
                   uint64_t ho, uint64_t hs, ke::graphics::IBuffer* cb, uint64_t co, uint64_t cs, uint32_t w,
                   uint32_t h, uint32_t d, Mode m) override
    {
        return inner->TraceRays(p, c, rg, rgo, mb, mo, ms, hb, ho, hs, cb, co, cs, w, h, d, m);
    }
    // Takes neither pipeline nor constant provider. The type of the first argument, a buffer here
    // and a pipeline in the other two, is enough to select the matching inner overload.
    bool TraceRays(ke::graphics::IBuffer* rg, uint64_t rgo, ke::graphics::IBuffer* mb, uint64_t mo, uint64_t ms,
                   ke::graphics::IBuffer* hb, uint64_t ho, uint64_t hs, ke::graphics::IBuffer* cb, uint64_t co,
                   uint64_t cs, uint32_t w, uint32_t h, uint32_t d, Mode m) override
    {
        return inner->TraceRays(rg, rgo, mb, mo, ms, hb, ho, hs, cb, co, cs, w, h, d, m);
    }
    bool DispatchCompute(ke::graphics::IPipeline* p, ke::graphics::IShaderConstantProvider* c, uint32_t x,
                         uint32_t y, uint32_t z, Mode m) override
    {
        return inner->DispatchCompute(p, c, x, y, z, m);
    }
    bool Dispatch(uint32_t x, uint32_t y, uint32_t z) override { return inner->Dispatch(x, y, z); }
    bool WriteBuffer(ke::graphics::IBuffer* b, uint64_t o, uint64_t s, const void* d, uint32_t f, Mode m) override
    {
        return inner->WriteBuffer(b, o, s, d, f, m);
    }
    // The odd spelling dO avoids do, which is a reserved word in C++.
    bool CopyBuffer(ke::graphics::IBuffer* s, uint64_t so, ke::graphics::IBuffer* d, uint64_t dO, uint64_t n,
                    Mode m) override
    {
        return inner->CopyBuffer(s, so, d, dO, n, m);
    }
    bool ReadBuffer(ke::graphics::IBuffer* b, uint64_t o, uint64_t s, void* d, Mode m) override
    {
        return inner->ReadBuffer(b, o, s, d, m);
    }
    // Returns a number instead of a success flag. It is inner's own value, neither counted nor
    // remapped here, so it keeps its meaning for whatever else talks to inner.
    uint64_t ReadBufferAsync(ke::graphics::IBuffer* b, uint64_t o, uint64_t s, void* d, Mode m) override
    {
        return inner->ReadBufferAsync(b, o, s, d, m);
    }
    // Uploads are forwarded without a record: blits shows copies from texture to texture, not data
    // written from memory.
    bool WriteTexture(ke::graphics::ITexture* t, const ke::graphics::TextureRegion* r, uint32_t f, uint32_t n,
                      ke::PixelFormat p, const void* d, Mode m) override
    {
        return inner->WriteTexture(t, r, f, n, p, d, m);
    }
    bool ReadTexture(ke::graphics::ITexture* t, const ke::graphics::TextureRegion* r, uint32_t f, uint32_t n,
                     ke::PixelFormat p, void* d, Mode m) override
    {
        return inner->ReadTexture(t, r, f, n, p, d, m);
    }
    // The array s is passed on without a copy, so the caller has to keep it alive for as long as
    // inner needs it. The same holds for s and i in UpdateTLAS.
    bool UpdateBLAS(ke::graphics::IAccelerationStructure* const* s, uint64_t n, ke::graphics::IBuffer* b,
                    uint32_t u, Mode m) override
    {
        return inner->UpdateBLAS(s, n, b, u, m);
    }
    bool UpdateTLAS(ke::graphics::IAccelerationStructure* const* s, uint64_t n, const void* i,
                    ke::graphics::IBuffer* b, uint32_t u, Mode m) override
    {
        return inner->UpdateTLAS(s, n, i, b, u, m);
    }
    // The transitions below keep no state of their own; the old and new states go to inner exactly
    // as the caller named them.
    bool TransitionBufferState(ke::graphics::IBuffer* b, ke::graphics::GfxResourceState o,
                               ke::graphics::GfxResourceState n, bool u) override
    {
        return inner->TransitionBufferState(b, o, n, u);
    }
    bool TransitionTextureState(ke::graphics::ITexture* t, ke::graphics::GfxResourceState o,
                                ke::graphics::GfxResourceState n, bool u) override
    {
        return inner->TransitionTextureState(t, o, n, u);
    }
    bool TransitionAccelerationStructureState(ke::graphics::IAccelerationStructure* s,
                                              ke::graphics::GfxResourceState o, ke::graphics::GfxResourceState n,
                                              bool u) override
    {
        return inner->TransitionAccelerationStructureState(s, o, n, u);
    }
    // Leaves blits alone, so copies recorded before a flush can still be read after it.
    bool Flush() override { return inner->Flush(); }
};
} // namespace ke::test
