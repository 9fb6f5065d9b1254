#pragma once

// The memory watch of the voxel engine layer. A Measurement is one snapshot:
// a record per element pool (in the order of the process-wide pool list),
// five geometry records and a list of miscellaneous buffers. The detector
// takes an early snapshot (30 s × time coefficient), a late one (600 s) and
// every 1,800 s a current one, which it compares with the current one before
// and reports every class whose allocated element count grew faster than the
// allowed percentage per hour, to the log and to kvOut.
//
// The scene library cannot see the geometry coders, the streaming engine or
// the physics store: the libraries that own them are wired in at start-up
// through SetMeasurementSources; a source left empty adds nothing.
//
// Main thread only; the detector has no lock. A snapshot counts each pool's
// used elements under that pool's lock.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TPrintStream;

namespace ke::scene
{
class DebugLegacyCodeMemLeakDetector
{
public:
    class Measurement
    {
    public:
        // One measured class or buffer; a buffer has objSize = its bytes and
        // both counts 1.
        struct ClassRec
        {
            std::string name;
            uint64_t objSize = 0;
            uint64_t allC = 0;
            uint64_t usedC = 0;

            uint64_t UsedBytes() const { return usedC * objSize; }
            uint64_t AllocatedBytes() const { return allC * objSize; }
            // One information line.
            void PrintToLog(const char* prefix, const ClassRec* earlier) const;
            // The same on kvOut, the allocated bytes coloured by their size.
            TPrintStream& PrintToStream(const char* prefix, const ClassRec* earlier, bool newline) const;
        };

        struct MeasureNow
        {
        };

        // Not measured; trigger < 0 means never due.
        explicit Measurement(double triggerTimestampS);
        // Triggered at and measured at timestampS.
        Measurement(MeasureNow, double timestampS);
        Measurement(const Measurement& other);
        Measurement& operator=(const Measurement& other);

        void Reset();
        void Measure(double timestampS);
        void MeasureTContClasses();
        uint64_t TotalAllocatedBytes() const;
        void PrintState(const char* title, const Measurement* earlier) const;

        bool IsMeasured() const { return mMeasurementTimestampS >= 0.0; }

        double mTriggerTimestampS = -1.0;
        double mMeasurementTimestampS = -1.0;
        std::vector<ClassRec> mRecs;
        ClassRec mCoders;
        ClassRec mSizedElmPages;
        ClassRec mSizedElms;
        ClassRec mEntities;
        ClassRec mSources;
        // The five records above, in that order ("grec" 0 to 4); always this
        // measurement's own.
        std::array<ClassRec*, 5> mGeomRecs;
        std::vector<ClassRec> mMiscRecs;

    private:
        void LinkGeomRecs();
    };
    using ClassRec = Measurement::ClassRec;

    // What the owners of the watched memory give a measurement.
    struct Sources
    {
        // Fills the coder record and the page record (names and counts).
        std::function<void(ClassRec& coders, ClassRec& pages)> geometry;
        // Appends the streaming engine's and message loader's buffers.
        std::function<void(std::vector<ClassRec>& misc)> streaming;
        // The voxel volume renderer's footprint in bytes ("kevv_rend").
        std::function<uint64_t()> volumeRendererBytes;
        // Entities in use in the volume renderer's entity table.
        std::function<int64_t()> rendererEntities;
        // The legacy physics store's object count; nullopt while it does not
        // exist.
        std::function<std::optional<int64_t>()> legacyPhysicsObjects;
    };
    static void SetMeasurementSources(Sources sources);
    static const Sources& GetMeasurementSources();

    // Seconds since the detector was made; tests pass their own clock.
    using Clock = std::function<double()>;

    DebugLegacyCodeMemLeakDetector(double allowedGrowthPerHourPct, double timeCf, Clock clock = {});

    void Update();
    double GetTimeCf() const { return mTimeCf; }
    void SetTimeCf(double cf);

    uint32_t EvaluateChange(uint32_t index, const ClassRec& curr, const ClassRec& prev, double elapsedS) const;
    uint32_t EvaluateChangeInTContObjects(const Measurement& prev, const Measurement& curr) const;
    uint32_t EvaluateChangeInGeometryClasses(const Measurement& prev, const Measurement& curr) const;

    Measurement mEarlyState{-1.0};
    Measurement mLateState{-1.0};
    double mCurrentMeasurementPeriodS = 0.0;
    bool mPrintCurrentState = true;
    Measurement mCurrentState{-1.0};
    double mAllowedGrowthPerHourPct = 0.0;
    double mTimeCf = 1.0;

private:
    Clock mTimer;
};
} // namespace ke::scene
