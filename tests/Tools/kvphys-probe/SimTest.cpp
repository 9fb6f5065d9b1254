// Drives kvphys-probe sim as a separate process: bodies in three step
// domains joined by springs, run frame by frame through the legacy physics
// step under the fixture class, printed the same in two runs; a breaking
// spring; domains that cannot run and malformed files.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::CommandResult;

// Every call writes the same sim.txt, so a later call replaces the input of an earlier one. The
// options are not quoted, which lets one string carry several of them. Standard error is joined in
// because some tests look for error lines.
CommandResult Sim(const ke::test::TempDir& dir, const std::string& text, const std::string& options)
{
    const std::string path = (dir / "sim.txt").string();
    std::ofstream(path) << text;
    return ke::test::RunCommand(fmt::format("{} sim '{}' {} 2>&1", KE_KVPHYS_PROBE_PATH, path, options));
}

// Takes the last "hash=" up to the end of the output, newline included. With no hash the result is
// empty, and two empty results compare equal, so the first test checks the format before it
// compares runs.
std::string HashLine(const std::string& output)
{
    const size_t at = output.rfind("hash=");
    return at == std::string::npos ? "" : output.substr(at);
}

using ke::test::Occurrences;

// The domains line gives the first, frame and last domain. A body is its position, its domain and
// its mass. A spring names two bodies by their order in the file, then its rest length and
// stiffness, and ends with the break force, where 0 leaves it unbroken here.
const char* const kThreeDomains = "# three domains over a 5 ms base\n"
                                  "domains 1 3 3\n"
                                  "base 5000\n"
                                  "maxlag 100000\n"
                                  "body 0 0 0 1 10\n"
                                  "body 3 0 0 2 10\n"
                                  "body 0 5 0 3 10\n"
                                  "spring 0 1 1 200 5 0\n";
} // namespace

// Runs the same scene without --fixture, where forces are printed but nothing moves, and with it,
// where the bodies move. Only the hash lines are compared between runs, because the output also
// holds measured times that differ each time.
TEST(KvphysProbeSim, ThreeDomainsRunTheirSubStepsAndSpringsTheSameInEveryRun)
{
    ke::test::TempDir dir;
    const CommandResult first = Sim(dir, kThreeDomains, "--frames 2");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, HasSubstr("_KvPhysSimParams::ChangeDomainStep: Changing phys step domain #1 step length "
                                        "from 0.00ms to 5.00ms\n"));
    // Each domain's step is twice the one before: 5 ms, then 10 ms.
    EXPECT_THAT(first.output, HasSubstr("Dom[0]: id=1, step=5.000ms, units=1, o:all/act/err:1/1/0\n"
                                        "Dom[1]: id=2, step=10.000ms, units=2, o:all/act/err:1/1/0\n"));
    // Domain 2 steps after every two steps of domain 1, and domain 3 after every two of domain 2.
    // One frame is therefore four steps of domain 1, two of domain 2 and one of domain 3.
    EXPECT_THAT(first.output, HasSubstr("frame 0 substeps=1,1,2,1,1,2,3\n"));
    EXPECT_THAT(first.output, HasSubstr("substeps=1,1,2,1,1,2,3,1,1,2,1,1,2,3\n"));
    // Ends 3 m apart, rest length 1, stiffness 200: 400 N along the axis.
    EXPECT_THAT(first.output, HasSubstr("fixture dom=1 t=0 obj=0 force=(400,0,0)\n"));
    // The other end gets the negated force. Negating a float 0 gives -0, and the sign is printed.
    EXPECT_THAT(first.output, HasSubstr("fixture dom=2 t=0 obj=1 force=(-400,-0,-0)\n"));
    EXPECT_THAT(first.output, HasSubstr("Frame #0: steps[active+sleeping objs->ms]:\n"));
    // Five entries stand on the first row and the rest of the frame's seven follow on an indented
    // one. The times vary, so only their form is matched.
    EXPECT_THAT(first.output, ::testing::ContainsRegex("]:\n(1\\+0->[0-9.]+, ){4}1\\+0->[0-9.]+,\n   1\\+0"));
    EXPECT_THAT(first.output, Not(HasSubstr("pos=")));
    EXPECT_THAT(HashLine(first.output), ::testing::MatchesRegex("hash=[0-9a-f]{8}\n"));

    const CommandResult second = Sim(dir, kThreeDomains, "--frames 2");
    EXPECT_EQ(HashLine(second.output), HashLine(first.output));

    const CommandResult moving = Sim(dir, kThreeDomains, "--frames 2 --fixture");
    ASSERT_EQ(moving.status, 0) << moving.output;
    // No spring holds body 2, so it stays where it was placed while the other two are pulled
    // towards each other along x.
    EXPECT_THAT(moving.output, HasSubstr("fixture obj=2 pos=(0,5,0)\n"));
    EXPECT_THAT(moving.output, ::testing::ContainsRegex("fixture obj=0 pos=\\(0\\.0[0-9]+,0,0\\)"));
    EXPECT_THAT(moving.output, ::testing::ContainsRegex("fixture obj=1 pos=\\(2\\.[0-9]+,0,0\\)"));
    // The hash must follow the motion: it differs from the still run, and the next line shows that
    // it repeats.
    EXPECT_NE(HashLine(moving.output), HashLine(first.output));
    EXPECT_EQ(HashLine(Sim(dir, kThreeDomains, "--frames 2 --fixture").output), HashLine(moving.output));
}

// Leaves the middle domain empty to show that its sub-steps are still taken, then counts how often
// each body is visited.
TEST(KvphysProbeSim, EveryDomainsSubStepsShowAndTheFixtureCountsContacts)
{
    ke::test::TempDir dir;
    // Domain 2 holds no body; bodies 0 and 1 overlap, body 2 is alone.
    const char* const text = "domains 1 3 3\nbase 5000\n"
                             "body 0 0 0 1 10\nbody 1.5 0 0 1 10\nbody 0 5 0 3 10\n";
    const CommandResult still = Sim(dir, text, "--frames 2");
    ASSERT_EQ(still.status, 0) << still.output;
    EXPECT_THAT(still.output, HasSubstr("Dom[1]: id=2, step=10.000ms, units=2, o:all/act/err:0/0/0\n"));
    EXPECT_THAT(still.output, HasSubstr("frame 0 substeps=1,1,2,1,1,2,3\n"));
    EXPECT_THAT(still.output, HasSubstr("\nsubsteps=1,1,2,1,1,2,3,1,1,2,1,1,2,3\n"));
    EXPECT_THAT(still.output, Not(HasSubstr("contacts=")));

    const CommandResult moving = Sim(dir, text, "--frames 2 --fixture");
    ASSERT_EQ(moving.status, 0) << moving.output;
    EXPECT_THAT(moving.output, HasSubstr("\nsubsteps=1,1,2,1,1,2,3,1,1,2,1,1,2,3\n"));
    // Eight domain-1 sub-steps, each visiting both touching bodies.
    EXPECT_EQ(Occurrences(moving.output, "obj=0 contacts=1\n"), 8u) << moving.output;
    // A frame has four sub-steps of domain 1, so two frames visit body 1 eight times.
    EXPECT_EQ(Occurrences(moving.output, "obj=1 contacts=1\n"), 8u);
    // Domain 3 steps once a frame, and only the step of the first frame is at t=0.
    EXPECT_EQ(Occurrences(moving.output, "fixture dom=3 t=0 obj=2 contacts=0\n"), 1u);
    // Eight lines each for bodies 0 and 1 and two for body 2 make 18, so no other contact line is
    // printed.
    EXPECT_EQ(Occurrences(moving.output, "contacts="), 18u);
    EXPECT_THAT(moving.output, Not(HasSubstr("self-collide")));
    EXPECT_EQ(HashLine(Sim(dir, text, "--frames 2 --fixture").output), HashLine(moving.output));
}

// The ends are 1.6 apart and the rest length is 1, so the pull is 0.6 * 200 = 120, above the break
// force of 100.
TEST(KvphysProbeSim, ASpringBeyondItsBreakForceActsOnceAndBreaks)
{
    ke::test::TempDir dir;
    const CommandResult result = Sim(dir,
                                     "domains 1 1 1\nbase 5000\n"
                                     "body 0 0 0 1 1\nbody 1.6 0 0 1 1e9\n"
                                     "spring 0 1 1 200 5 100\n",
                                     "--frames 4");
    ASSERT_EQ(result.status, 0) << result.output;
    // Only the start of the number is matched, since 1.6 has no exact float. Body 1 gets the
    // negative force and so does not match.
    EXPECT_EQ(Occurrences(result.output, "force=(120"), 1u) << result.output;
    // Counts any force on body 0, whatever its size. Over the four frames a spring that had not
    // broken would print more than one.
    EXPECT_EQ(Occurrences(result.output, "obj=0 force="), 1u);
}

// A first domain of 0 passes the parser but cannot run. The error is printed once for all three
// frames, each frame still prints its line with an empty list, and the exit status stays 0.
TEST(KvphysProbeSim, DomainsThatCannotRunGiveNoFrameAndBadSpringsAreRefused)
{
    ke::test::TempDir dir;
    const CommandResult result = Sim(dir,
                                     "domains 0 3 3\nbase 5000\nbody 0 0 0 1 1\n"
                                     "spring 4 4 1 1 1 0\nspring -1 -1 1 1 1 0\nspring -2 3 1 1 1 0\n",
                                     "--frames 3");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(Occurrences(result.output, "Error: KvPhysRunStep: The step domains cannot run: first=0 frame=3 last=3"), 1u)
        << result.output;
    EXPECT_THAT(result.output, HasSubstr("frame 2 substeps=\n"));
    EXPECT_THAT(result.output, HasSubstr("\nsubsteps=\n"));
    // The file has a single body, index 0, and none of the three springs joins two existing
    // bodies. Each is refused with its own message, and the run goes on without it.
    EXPECT_EQ(Occurrences(result.output, "SpringManager::AddSpring: Cannot create spring - bad combination of object "
                                   "indices: "),
              3u);
}

// Each case breaks one rule, and the message must carry the line number and the reason. The second
// case has a good first line, so it shows that lines are counted.
TEST(KvphysProbeSim, AMalformedLineIsNamedAndNothingRuns)
{
    ke::test::TempDir dir;
    struct Case
    {
        const char* text;
        const char* message;
    } const cases[] = {
        {"domains 1 3 x\n", ":1: malformed: 'x' is not a number"},
        {"base 5000\ndomains 1 3\n", ":2: malformed: domains with 2 numbers"},
        {"domains 1 2.5 3\n", ":1: malformed: domains takes integers"},
        {"domains 1 3 12\n", ":1: malformed: domain 12 outside 0 to 11"},
        {"body 0 0 0 1 0\n", ":1: malformed: body outside 4000 m, of no mass"},
        {"body nan 0 0 1 1\n", ":1: malformed: 'nan' is not a number"},
        {"base 1e12\n", ":1: malformed: base 1e+12 out of range"},
        {"cube 1\n", ":1: malformed: cube with 1 numbers"},
    };
    for (const Case& c : cases)
    {
        const CommandResult result = Sim(dir, c.text, "--frames 1");
        EXPECT_EQ(result.status, 2) << c.text;
        EXPECT_THAT(result.output, HasSubstr(c.message)) << c.text;
        // No frame line may appear: a file with one bad line does not start the simulation.
        EXPECT_THAT(result.output, Not(HasSubstr("frame 0"))) << c.text;
    }
}
