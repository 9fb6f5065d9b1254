#pragma once

// The error reports of the collision queries: an object whose declared
// simple and complex types disagree with its volume structure, or a collider
// met in its own candidate chain, is skipped, and the fault is printed on
// the engine print stream (error type) and logged, guarded by a rate
// limiter of the reporting site.
//
// A limiter passes its first call, then at most one call in every `period`,
// and never twice within `interval` seconds; its clock is replaceable for
// tests. Limiters are plain statics of their sites: one thread only.

#include <cstdint>

struct _QvObj2_;
struct _KvCDVolumeStruc;

namespace kvphys
{
class CDRateLimiter
{
public:
    bool Pass(int period, double interval);

private:
    int m_countdown = 0;
    bool m_used = false;
    double m_last = 0.0;
};

// Seconds on the limiters' clock; null puts the process clock back.
using CDClockFn = double (*)();
void SetCDClock(CDClockFn clock);

// Type names as printed; a value without a name is "invalid".
const char* SimpleTypeName(uint32_t simpleType);
const char* ComplexTypeName(uint32_t complexType);

// The object as the query's collider, with the limits the case passes.
void ReportColliderTypeError(const _QvObj2_& collider, const _KvCDVolumeStruc* volume, int line,
                             CDRateLimiter& limiter, int period, double interval);
// The candidate of a pair walk; period 50 and 5 s.
void ReportCollideeTypeError(const _QvObj2_& collidee, const _KvCDVolumeStruc* volume, int line,
                             CDRateLimiter& limiter);
// The candidate's voxel segment names no layer with its two LODs; the
// collidee limits.
void ReportVoxelSegmentSource(const _QvObj2_& collidee, uint32_t source, int line, CDRateLimiter& limiter);
// The collider found among its own candidates; period 100 and 10 s.
void ReportSelfCollision(const _QvObj2_& object, CDRateLimiter& limiter);
} // namespace kvphys
