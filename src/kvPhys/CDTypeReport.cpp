/*
 * Prints and logs the faults that the collision queries meet, behind rate limits kept by the
 * callers. Each public report function first asks the caller's CDRateLimiter, and only a pass lets
 * it build any text; the two type reports then share Report, while the voxel segment and
 * self-collision reports format their own. A fault that passes goes out twice, to the print stream
 * and to the engine log. Limiters keep their own state but read one common clock, which SetCDClock
 * replaces.
 */
#include "kvPhys/CDTypeReport.h"

#include "Core/Time/Clock.h"
#include "kvPhys/CDVolume.h"
#include "kvPhys/PhysReport.h"
#include "kvPhys/QvObj2.h"
#include "kv_t/EngineLog.h"
#include "kv_t/PrintStream.h"

#include <cstdio>
#include <string>

namespace kvphys
{
namespace
{
// Null selects the process clock in Now. A swap leaves the limiters' stored times alone, so under
// a clock that reads lower, a limiter that has already passed stays shut until the new clock
// catches up.
CDClockFn g_clock = nullptr;

double Now()
{
    return g_clock ? g_clock() : ke::SecondsSinceStartup();
}

// Turns a null string into the fallback, since the results also feed %s conversions, where a null
// pointer is undefined.
const char* Text(const TStrHandle& handle, const char* none = "")
{
    const char* text = handle.CStr();
    return text ? text : none;
}

// The collider and collidee reports differ only in their role word and
// where the log record says it comes from.
void Report(const char* role, int logLine, const char* function, const _QvObj2_& object,
            const _KvCDVolumeStruc* volume, int line)
{
    const std::string lineText = std::to_string(line);
    // A missing structure is itself something to report, so it prints as bad-vs and its pointers
    // as nullptr instead of being read.
    const std::string simpleKind = volume ? std::to_string(volume->SimpleKind()) : "bad-vs";
    const std::string complexKind = volume ? std::to_string(volume->ComplexKind()) : "bad-vs";
    const char* simplePtr = volume && volume->simple ? "valid" : "nullptr";
    const char* complexPtr = volume && volume->complex ? "valid" : "nullptr";
    const std::string r = role;
    // The strings joined inside the list are temporaries that live until this full expression
    // ends, so their c_str pointers must not be kept beyond it.
    PrintReport(kvMsgRed, {"Error: _KvCD: CD volume type(s) error around line ", lineText.c_str(), ":",
                           (" " + r + "-simple=").c_str(), SimpleTypeName(object.SimpleType()),
                           (" " + r + "-complex=").c_str(), ComplexTypeName(object.ComplexType()),
                           " vs-simple=", simpleKind.c_str(), " (ptr:", simplePtr, ")", " vs-complex=",
                           complexKind.c_str(), " (ptr:", complexPtr, ")", (" " + r + "-name=").c_str(),
                           Text(object.name), (" " + r + "-path=").c_str(), Text(object.path)});
    kvOut.WriteStr("\n");
    kvLogWrite(kvLogLevel::Error, "kvPhys/kvPhysCD", logLine, function,
               "_KvCD: CD volume type(s) error around line %d: %s-simple=%s %s-complex=%s vs-simple=%s (ptr:%s) "
               "vs-complex=%s (ptr:%s) %s-name=%s %s-path=%s",
               line, role, SimpleTypeName(object.SimpleType()), role, ComplexTypeName(object.ComplexType()),
               simpleKind.c_str(), simplePtr, complexKind.c_str(), complexPtr, role, Text(object.name), role,
               Text(object.path));
}
} // namespace

bool CDRateLimiter::Pass(int period, double interval)
{
    // The countdown is refilled before the time check, so a call refused for time also uses up its
    // turn. With period 50, calls 1, 51 and 101 reach the clock; if 51 comes too early, the next
    // chance is 101.
    if (--m_countdown > 0)
        return false;
    m_countdown = period;
    const double now = Now();
    if (!m_used)
    {
        m_used = true;
        // Backdated by one interval so that the first call is not held back by a clock that still
        // reads less than the interval.
        m_last = now - interval;
    }
    if (now - m_last < interval)
        return false;
    m_last = now;
    return true;
}

void SetCDClock(CDClockFn clock)
{
    g_clock = clock;
}

const char* SimpleTypeName(uint32_t simpleType)
{
    static const char* const names[] = {"V_SCENE_SPHERE", "V_BSPHERE_COMBI", "V_BCAPS_COMBI", "V_BBOX"};
    // The type is unsigned, so one comparison covers the range; the order of the names has to
    // follow the V_ codes 0 to 3.
    return simpleType < 4 ? names[simpleType] : "invalid";
}

const char* ComplexTypeName(uint32_t complexType)
{
    static const char* const names[] = {"V_COMPLEX_NONE",    "V_COMPLEX_HO",   "V_COMPLEX_HOCOMBI",
                                        "V_COMPLEX_WC_AA",   "V_COMPLEX_WC_O", "V_COMPLEX_COMBI"};
    return complexType < 6 ? names[complexType] : "invalid";
}

void ReportColliderTypeError(const _QvObj2_& collider, const _KvCDVolumeStruc* volume, int line,
                             CDRateLimiter& limiter, int period, double interval)
{
    if (limiter.Pass(period, interval))
        Report("cldr", 690, "_KvCDObjCase::<lambda_1>::operator ()", collider, volume, line);
}

void ReportCollideeTypeError(const _QvObj2_& collidee, const _KvCDVolumeStruc* volume, int line,
                             CDRateLimiter& limiter)
{
    if (limiter.Pass(50, 5.0))
        Report("cldee", 337, "_KvCD::<lambda_1>::operator ()", collidee, volume, line);
}

void ReportVoxelSegmentSource(const _QvObj2_& collidee, uint32_t source, int line, CDRateLimiter& limiter)
{
    if (!limiter.Pass(50, 5.0))
        return;
    char sourceText[16];
    std::snprintf(sourceText, sizeof sourceText, "0x%08x", source);
    const std::string lineText = std::to_string(line);
    PrintReport(kvMsgRed, {"Error: _KvCD: voxel segment source=", sourceText,
                           " names no layer with two LODs around line ", lineText.c_str(), ": cldee-name=",
                           Text(collidee.name), " cldee-path=", Text(collidee.path), "\n"});
    kvLogWrite(kvLogLevel::Error, "kvPhys/kvPhysCD", 337, "_KvCD::<lambda_1>::operator ()",
               "_KvCD: voxel segment source=%s names no layer with two LODs around line %d: cldee-name=%s "
               "cldee-path=%s",
               sourceText, line, Text(collidee.name), Text(collidee.path));
}

void ReportSelfCollision(const _QvObj2_& object, CDRateLimiter& limiter)
{
    if (!limiter.Pass(100, 10.0))
        return;
    static constexpr const char* kQuestion =
        " - was there a multi-insertion to scene, or a missing removal, or missed marking as processed in an "
        "isect query?";
    const std::string index = std::to_string(object.index);
    const char* name = Text(object.name, "?");
    char at[96];
    // Positions are in units of 2^-13 m, so 12288 prints as 1.50. The position goes only to the
    // print stream, not into the log record.
    std::snprintf(at, sizeof at, "(%.2f,%.2f,%.2f)m", double(object.position[0]) / 8192.0,
                  double(object.position[1]) / 8192.0, double(object.position[2]) / 8192.0);
    PrintReport(kvMsgRed, {"Error: _KvCD: attempt to self-collide with oidx=", index.c_str(), " (\"", name,
                           "\", path=", Text(object.path), ") at ", at, kQuestion, "\n"});
    kvLogWrite(kvLogLevel::Warning, "kvPhys/kvPhysCD", 207, "_KvCD",
               "_KvCD: attempt to self-collide with oidx=%d legacy_name=%s legacy_path=%s%s", object.index, name,
               Text(object.path), kQuestion);
}
} // namespace kvphys
