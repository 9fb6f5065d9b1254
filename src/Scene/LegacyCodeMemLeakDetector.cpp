/*
 * Takes timed snapshots of element counts and sizes, and warns when a class has allocated more
 * elements than its hourly allowance permits. Update drives it: it reads the clock, takes the
 * early and late snapshots, and once the period has passed refreshes the current one and hands the
 * previous and new states to the two comparison passes. A snapshot is filled from the element
 * pools and from callbacks kept in one process-wide Sources, so a callback has to be set before a
 * measurement to count in it. Nothing is measured in the background; all work happens inside the
 * calls.
 */
#include "Scene/LegacyCodeMemLeakDetector.h"

#include "Core/System/Log.h"
#include "kv_t/ElmPool.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace ke::scene
{
namespace
{
using ClassRec = DebugLegacyCodeMemLeakDetector::ClassRec;

// The local static is built on first use, so sources can be set during start-up whatever the order
// of static initialisation. Until then every callback in it is empty.
DebugLegacyCodeMemLeakDetector::Sources& MeasurementSources()
{
    static DebugLegacyCodeMemLeakDetector::Sources sources;
    return sources;
}

// Puts a comma wherever the number of digits still to write is a multiple of three. For 1234567
// that is at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The test for i = 0 stops 123
// from becoming ,123.
std::string Grouped(uint64_t value)
{
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i)
    {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Percent, negative when the count fell; an earlier count of 0 counts as 1.
double ChangePct(const ClassRec& rec, const ClassRec& earlier)
{
    // Both counts become doubles before the subtraction, since the unsigned difference would wrap
    // when the count fell. From 200 to 250 gives 25, from 4 to 3 gives -25, and from 0 to 8 gives
    // 800.
    const double prev = static_cast<double>(earlier.allC);
    return (static_cast<double>(rec.allC) - prev) * 100.0 / std::max(prev, 1.0);
}

// The caller supplies the wording for "no change", which also stands for "nothing to compare
// with". Only allC is compared, so a change in usedC alone does not show. A rise has no plus sign:
// 200 to 250 reads 25.00% after the prefix.
std::string ChangeText(const ClassRec& rec, const ClassRec* earlier, const char* deltaPrefix, const char* none)
{
    if (!earlier || rec.allC == earlier->allC)
        return none;
    return fmt::format("{}{:.2f}%", deltaPrefix, ChangePct(rec, *earlier));
}

// Each upper bound is inclusive: 1,000,000 bytes is still grey and 1,000,001 is white.
int16_t AllocatedBytesMsgType(uint64_t bytes)
{
    if (bytes <= 1'000'000)
        return kvMsgGrey;
    if (bytes <= 10'000'000)
        return kvMsgWhite;
    if (bytes <= 100'000'000)
        return kvMsgYellow;
    return kvMsgRed;
}

void LogRecord(const char* prefix, const ClassRec& rec)
{
    KE_LOG_INFO("{}name={}   objSize={} bytes   usedC={} ({} bytes)   allC={} ({} bytes)", prefix, rec.name,
                rec.objSize, Grouped(rec.usedC), Grouped(rec.UsedBytes()), Grouped(rec.allC),
                Grouped(rec.AllocatedBytes()));
}

void PrintList(const char* what, const std::vector<const ClassRec*>& recs,
               const std::vector<const ClassRec*>* earlier)
{
    for (size_t i = 0; i < recs.size(); ++i)
    {
        // Records are paired by position, without looking at names. A record beyond the end of the
        // earlier list gets null and prints as unchanged.
        const ClassRec* before = earlier && i < earlier->size() ? (*earlier)[i] : nullptr;
        const std::string streamPrefix = fmt::format("  {}[{}]: ", what, i);
        const std::string logPrefix = fmt::format("    {}[{}]: ", what, i);
        recs[i]->PrintToStream(streamPrefix.c_str(), before, true);
        recs[i]->PrintToLog(logPrefix.c_str(), before);
    }
}

// The pointers borrow from recs, so the result must not outlive that vector or any resize of it.
std::vector<const ClassRec*> Pointers(const std::vector<ClassRec>& recs)
{
    std::vector<const ClassRec*> out;
    for (const ClassRec& rec : recs)
        out.push_back(&rec);
    return out;
}

// Copies the five pointers into the const form, so that PrintList can take geometry records and
// plain lists alike.
std::vector<const ClassRec*> Pointers(const std::array<ClassRec*, 5>& recs)
{
    return {recs.begin(), recs.end()};
}
} // namespace

void ClassRec::PrintToLog(const char* prefix, const ClassRec* earlier) const
{
    KE_LOG_INFO("{}name={}   objSize={} bytes   usedC={} ({} bytes)   allC={} ({} bytes)  {}", prefix ? prefix : "",
                name, objSize, Grouped(usedC), Grouped(UsedBytes()), Grouped(allC), Grouped(AllocatedBytes()),
                ChangeText(*this, earlier, "delta=", "-> ="));
}

// Returns kvOut so that callers can go on writing to the same line. The colour applies to the
// allocated byte figure alone and then goes to grey, whatever it was before the call; a caller
// that wants another colour afterwards must set it again.
TPrintStream& ClassRec::PrintToStream(const char* prefix, const ClassRec* earlier, bool newline) const
{
    if (prefix)
        kvOut.WriteStr(prefix);
    kvOut.WriteStr("name=")
        .WriteStr(name.c_str())
        .WriteStr(" objSize=")
        .WriteUInt64(objSize)
        .WriteStr(" bytes  usedC=")
        .WriteStr(Grouped(usedC).c_str())
        .WriteStr(" (")
        .WriteStr(Grouped(UsedBytes()).c_str())
        .WriteStr(" bytes)  allC=")
        .WriteStr(Grouped(allC).c_str())
        .WriteStr(" (")
        .SetMsgType(AllocatedBytesMsgType(AllocatedBytes()))
        .WriteStr(Grouped(AllocatedBytes()).c_str())
        .WriteStr(" bytes)")
        .SetMsgType(kvMsgGrey)
        .WriteStr(ChangeText(*this, earlier, "  delta=", "  -> =").c_str());
    if (newline)
        kvOut.WriteStr("\n");
    return kvOut;
}

DebugLegacyCodeMemLeakDetector::Measurement::Measurement(double triggerTimestampS)
    : mTriggerTimestampS(triggerTimestampS)
{
    // The links must exist before Reset, which writes through mGeomRecs; until this call its
    // pointers are uninitialised.
    LinkGeomRecs();
    Reset();
}

// Delegates first, so the links are in place before Measure uses them.
DebugLegacyCodeMemLeakDetector::Measurement::Measurement(MeasureNow, double timestampS) : Measurement(timestampS)
{
    Measure(timestampS);
}

// mGeomRecs is left out of the copied members on purpose: copied pointers would refer to the
// records of the other measurement. A member added to the class has to be added here and in the
// assignment.
DebugLegacyCodeMemLeakDetector::Measurement::Measurement(const Measurement& other)
    : mTriggerTimestampS(other.mTriggerTimestampS), mMeasurementTimestampS(other.mMeasurementTimestampS),
      mRecs(other.mRecs), mCoders(other.mCoders), mSizedElmPages(other.mSizedElmPages),
      mSizedElms(other.mSizedElms), mEntities(other.mEntities), mSources(other.mSources),
      mMiscRecs(other.mMiscRecs)
{
    LinkGeomRecs();
}

DebugLegacyCodeMemLeakDetector::Measurement& DebugLegacyCodeMemLeakDetector::Measurement::operator=(
    const Measurement& other)
{
    if (this == &other)
        return *this;
    mTriggerTimestampS = other.mTriggerTimestampS;
    mMeasurementTimestampS = other.mMeasurementTimestampS;
    mRecs = other.mRecs;
    mCoders = other.mCoders;
    mSizedElmPages = other.mSizedElmPages;
    mSizedElms = other.mSizedElms;
    mEntities = other.mEntities;
    mSources = other.mSources;
    mMiscRecs = other.mMiscRecs;
    LinkGeomRecs();
    return *this;
}

// The order fixes the index that each record has in printed output and in the geometry comparison,
// so two snapshots can be compared slot by slot.
void DebugLegacyCodeMemLeakDetector::Measurement::LinkGeomRecs()
{
    mGeomRecs = {&mCoders, &mSizedElmPages, &mSizedElms, &mEntities, &mSources};
}

// The trigger time is kept, so a snapshot that was reset can fall due again. The records are
// cleared through the links, which stay as they are.
void DebugLegacyCodeMemLeakDetector::Measurement::Reset()
{
    mMeasurementTimestampS = -1.0;
    mRecs.clear();
    mMiscRecs.clear();
    for (ClassRec* rec : mGeomRecs)
        *rec = ClassRec{};
}

void DebugLegacyCodeMemLeakDetector::Measurement::Measure(double timestampS)
{
    // Clearing first matters because the streaming callback and the renderer entry append to
    // mMiscRecs; without it a second measurement would list each buffer twice.
    Reset();
    mMeasurementTimestampS = timestampS;
    MeasureTContClasses();
    const Sources& sources = MeasurementSources();
    if (sources.geometry)
        sources.geometry(mCoders, mSizedElmPages);
    if (sources.streaming)
        sources.streaming(mMiscRecs);
    if (sources.volumeRendererBytes)
        mMiscRecs.push_back({"kevv_rend", sources.volumeRendererBytes(), 1, 1});
}

void DebugLegacyCodeMemLeakDetector::Measurement::MeasureTContClasses()
{
    const std::vector<TContTypeRecord*> pools = kvTContPoolsSnapshot();
    // One record per pool at the pool's own position, which the comparison later relies on to pair
    // classes between snapshots.
    mRecs.resize(pools.size());
    for (size_t i = 0; i < pools.size(); ++i)
    {
        TContTypeRecord& pool = *pools[i];
        ClassRec& rec = mRecs[i];
        rec.name = pool.GetClassName();
        rec.objSize = pool.GetElmSize();
        // Capacity and used count are read inside one modify bracket, so the two belong together.
        // Each pool has its own bracket, so different pools are read at slightly different
        // moments.
        pool.BeginModify();
        rec.allC = pool.GetCapacity();
        rec.usedC = pool.CountUsedElms();
        pool.EndModify();
    }
}

uint64_t DebugLegacyCodeMemLeakDetector::Measurement::TotalAllocatedBytes() const
{
    uint64_t total = 0;
    for (const ClassRec& rec : mRecs)
        total += rec.AllocatedBytes();
    // The five named records are reached through the links, so each is counted once.
    for (const ClassRec* rec : mGeomRecs)
        total += rec->AllocatedBytes();
    for (const ClassRec& rec : mMiscRecs)
        total += rec.AllocatedBytes();
    return total;
}

void DebugLegacyCodeMemLeakDetector::Measurement::PrintState(const char* title, const Measurement* earlier) const
{
    if (title)
    {
        kvOut.WriteStr(title).WriteStr("\n");
        KE_LOG_INFO("{}", title);
    }
    if (!earlier)
    {
        PrintList("rec", Pointers(mRecs), nullptr);
        PrintList("grec", Pointers(mGeomRecs), nullptr);
        PrintList("misc", Pointers(mMiscRecs), nullptr);
        return;
    }
    // These lists hold pointers into earlier, which must stay alive and unchanged until printing
    // ends.
    const std::vector<const ClassRec*> recs = Pointers(earlier->mRecs);
    const std::vector<const ClassRec*> geomRecs = Pointers(earlier->mGeomRecs);
    const std::vector<const ClassRec*> miscRecs = Pointers(earlier->mMiscRecs);
    PrintList("rec", Pointers(mRecs), &recs);
    PrintList("grec", Pointers(mGeomRecs), &geomRecs);
    PrintList("misc", Pointers(mMiscRecs), &miscRecs);
}

void DebugLegacyCodeMemLeakDetector::SetMeasurementSources(Sources sources)
{
    // Replaces the whole set, so a caller that wants to change one callback must pass the others
    // again.
    MeasurementSources() = std::move(sources);
}

// The reference is to the live set, so a later SetMeasurementSources shows through it.
const DebugLegacyCodeMemLeakDetector::Sources& DebugLegacyCodeMemLeakDetector::GetMeasurementSources()
{
    return MeasurementSources();
}

DebugLegacyCodeMemLeakDetector::DebugLegacyCodeMemLeakDetector(double allowedGrowthPerHourPct, double timeCf,
                                                                 Clock clock)
    : mAllowedGrowthPerHourPct(allowedGrowthPerHourPct), mTimer(std::move(clock))
{
    // An empty std::function tests as false, so leaving out the clock selects this one. It
    // captures the start time by value and counts on the steady clock, which changes to the system
    // time do not affect.
    if (!mTimer)
    {
        const auto start = std::chrono::steady_clock::now();
        mTimer = [start] {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) *
                   0.000001;
        };
    }
    SetTimeCf(timeCf);
}

// Scales all three times together: a coefficient of 0.1 gives 3 s, 60 s and 180 s. Snapshots
// already taken stay as they are, because Update skips a one-shot that is measured.
void DebugLegacyCodeMemLeakDetector::SetTimeCf(double cf)
{
    mTimeCf = cf;
    mEarlyState.mTriggerTimestampS = 30.0 * cf;
    mLateState.mTriggerTimestampS = 600.0 * cf;
    mCurrentMeasurementPeriodS = 1800.0 * cf;
}

void DebugLegacyCodeMemLeakDetector::Update()
{
    const double now = mTimer();
    // Each one-shot is taken at the first Update at or after its trigger, not at the exact time.
    // If the first call comes at 700 s with coefficient 1, both are taken in that call with the
    // same timestamp.
    for (Measurement* oneShot : {&mEarlyState, &mLateState})
        if (oneShot->mTriggerTimestampS >= 0.0 && !oneShot->IsMeasured() && oneShot->mTriggerTimestampS <= now)
            oneShot->Measure(now);

    // The next period counts from the actual time of the last measurement. With a period of 1,800
    // s, a first snapshot at 1,805 s makes the next one due after 3,605 s.
    const double dueAfter = mCurrentState.IsMeasured()
                                ? mCurrentState.mMeasurementTimestampS + mCurrentMeasurementPeriodS
                                : mCurrentMeasurementPeriodS;
    if (!(now > dueAfter))
        return;

    // Measure overwrites mCurrentState in place, so the old state has to be copied before it. The
    // copy links to its own geometry records; otherwise the comparison would set the new values
    // against themselves.
    const Measurement previous = mCurrentState;
    mCurrentState.Measure(now);
    // The switch silences the listing alone; the comparison below still runs.
    if (mPrintCurrentState)
        mCurrentState.PrintState("DebugLegacyCodeMemLeakDetector: Current state:", nullptr);
    if (previous.IsMeasured())
    {
        EvaluateChangeInTContObjects(previous, mCurrentState);
        EvaluateChangeInGeometryClasses(previous, mCurrentState);
        return;
    }
    kvOut.WriteStr("DebugLegacyCodeMemLeakDetector::Update: This is the first update - nothing to compare the "
                   "current state with\n");
    KE_LOG_INFO("DebugLegacyCodeMemLeakDetector::Update: This is the first update - nothing to compare the current "
                "state with");
}

// Returns 1 for a reported class and 0 otherwise, so that callers can add the results up.
uint32_t DebugLegacyCodeMemLeakDetector::EvaluateChange(uint32_t index, const ClassRec& curr, const ClassRec& prev,
                                                        double elapsedS) const
{
    // The hourly allowance is scaled linearly to the elapsed time. With 10 percent per hour and
    // 1,800 s the factor is 1.05: from 1,000 elements, 1,040 passes and 1,060 is reported as 6.0
    // percent.
    const double allowed = mAllowedGrowthPerHourPct / 100.0 * elapsedS / 3600.0 + 1.0;
    if (!(static_cast<double>(curr.allC) > allowed * static_cast<double>(prev.allC)))
        return 0;
    // With an earlier count of 0 the limit is 0 too, so any element at all is reported. The
    // divisor is then 1, and 8 new elements read as 700.0 percent.
    const double growth =
        static_cast<double>(curr.allC) * 100.0 / std::max(static_cast<double>(prev.allC), 1.0) - 100.0;
    const std::string growthText = fmt::format("{:.1f}", growth);
    const std::string elapsedText = fmt::format("{:.1f}", elapsedS);
    KE_LOG_WARN("Possible anomaly detected - class #{} has grown by {} percent in the past {} seconds:", index,
                growthText, elapsedText);
    LogRecord("    prev state:  ", prev);
    LogRecord("    curr state:  ", curr);
    kvOut.SetMsgType(kvMsgYellow)
        .WriteStr("Possible anomaly detected - TCont class #")
        .WriteUInt(index)
        .WriteStr(" has grown by ")
        .WriteStr(growthText.c_str())
        .WriteStr(" percent in the past ")
        .WriteStr(elapsedText.c_str())
        .WriteStr(" seconds:\n")
        .WriteStr("  prev state: ");
    prev.PrintToStream(nullptr, nullptr, false).WriteStr("\n  curr state: ");
    curr.PrintToStream(nullptr, nullptr, false).WriteStr("\n").SetMsgType(kvMsgGrey);
    return 1;
}

uint32_t DebugLegacyCodeMemLeakDetector::EvaluateChangeInTContObjects(const Measurement& prev,
                                                                      const Measurement& curr) const
{
    // Uses the real distance between the snapshots rather than the configured period, so a late
    // Update gets a matching allowance.
    const double elapsedS = curr.mMeasurementTimestampS - prev.mMeasurementTimestampS;
    uint32_t sum = 0;
    // Walks the earlier snapshot, so a pool that exists only in the later one is not examined
    // until it has been in two snapshots.
    for (uint32_t i = 0; i < prev.mRecs.size(); ++i)
    {
        const ClassRec& before = prev.mRecs[i];
        if (i >= curr.mRecs.size())
        {
            KE_LOG_WARN("Cannot compare the footprint of objects of the class #{} - current state doesn't contain "
                        "such class: ",
                        i);
            LogRecord("  ", before);
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Cannot compare the footprint of objects of the class #")
                .WriteUInt(i)
                .WriteStr(" - current state doesn't contain such class: ")
                .WriteStr("  prev state: ");
            before.PrintToStream(nullptr, nullptr, false).WriteStr("\n").SetMsgType(kvMsgGrey);
            continue;
        }
        const ClassRec& now = curr.mRecs[i];
        // Position pairs the records, and the name confirms that both are the same class. A
        // mismatch is logged and skipped, and does not add to the returned number of anomalies.
        if (now.name != before.name)
        {
            KE_LOG_WARN("Cannot compare the footprint of objects of the class #{} - class names do not match: ", i);
            LogRecord("    prev state:  ", before);
            LogRecord("    curr state:  ", now);
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Cannot compare the footprint of objects of the class #")
                .WriteUInt(i)
                .WriteStr(" - class names do not match: ")
                .WriteStr("  prev state: ");
            before.PrintToStream(nullptr, nullptr, false).WriteStr("\n  curr state: ");
            now.PrintToStream(nullptr, nullptr, false).WriteStr("\n").SetMsgType(kvMsgGrey);
            continue;
        }
        sum += EvaluateChange(i, now, before, elapsedS);
    }
    if (sum > 0)
    {
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("DebugLegacyCodeMemLeakDetector::EvaluateChangeInTContObjects: ")
            .WriteUInt(sum)
            .WriteStr(" anomalies were detected!\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("DebugLegacyCodeMemLeakDetector::EvaluateChangeInTContObjects: {} anomalies were detected!", sum);
    }
    else
    {
        kvOut.WriteStr("DebugLegacyCodeMemLeakDetector::EvaluateChangeInTContObjects: no anomalies were detected\n");
        KE_LOG_INFO("DebugLegacyCodeMemLeakDetector::EvaluateChangeInTContObjects: no anomalies were detected");
    }
    return sum;
}

// Needs no check of size or name, as the slots are fixed by LinkGeomRecs. The bound must match the
// length of mGeomRecs.
uint32_t DebugLegacyCodeMemLeakDetector::EvaluateChangeInGeometryClasses(const Measurement& prev,
                                                                         const Measurement& curr) const
{
    const double elapsedS = curr.mMeasurementTimestampS - prev.mMeasurementTimestampS;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 5; ++i)
        sum += EvaluateChange(i, *curr.mGeomRecs[i], *prev.mGeomRecs[i], elapsedS);
    if (sum > 0)
    {
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("DebugLegacyCodeMemLeakDetector::EvaluateChangeInGeometryClasses: ")
            .WriteUInt(sum)
            .WriteStr(" anomalies were detected!\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("DebugLegacyCodeMemLeakDetector::EvaluateChangeInGeometryClasses: {} anomalies were detected!",
                    sum);
    }
    else
    {
        kvOut.WriteStr(
            "DebugLegacyCodeMemLeakDetector::EvaluateChangeInGeometryClasses: no anomalies were detected\n");
        KE_LOG_INFO("DebugLegacyCodeMemLeakDetector::EvaluateChangeInGeometryClasses: no anomalies were detected");
    }
    return sum;
}
} // namespace ke::scene
