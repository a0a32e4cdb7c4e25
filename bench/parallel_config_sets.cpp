// Eight administrators set a service's configuration at once, each a field of its own in the whole configuration
// it fetched, round after round, on this build or another.
//
//   parallel_config_sets [--bin FOLDER] [--rounds 8] [--streaming | --control]
//
// FOLDER holds FieldCasterServer and FieldCasterControlServer (default: this program's folder). Each round
// starts the service on a new registry, runs the sets (one per field), stops and starts it again, and compares the
// registry file and what is served, both times, with the configurations acknowledged. A round fails when they
// are none of those (a mix of them, or values no one sent), or the registry and what is served disagree. Since
// the last set wins whole, earlier sets' values go whenever their client fetched before another's set: the
// rounds where that happened are counted apart, as they are no fault. Exits 1 when a round failed.
#include "BenchServiceSupport.h"
#include "ParallelConfigSetsSupport.h"

#include <cstdio>

using namespace fc;
using namespace fc::test;

namespace {

struct TTally {
    int Rounds = 0;
    int Failed = 0;
    int Overwritten = 0;     // rounds where an acknowledged value was no longer held
    int NotAcknowledged = 0; // sets the service refused or did not answer
};

// One round; false when the service could not be run.
bool Round(const TParallelSetsService& service, const std::string& bin, int round, TTally& tally)
{
    const std::string program = bin + "/" + (service.Control ? "FieldCasterControlServer" : "FieldCasterServer");
    TBenchService process(service.Control, program, false);
    if (!process.Start()) {
        std::fprintf(stderr, "%s\n", process.Error.c_str());
        return false;
    }
    TParallelConfigSets sets(service, process.AdminPort, process.Registry);
    if (!sets.Run()) {
        std::fprintf(stderr, "%s round %d: %s\n", service.Name, round, sets.Error.c_str());
        return false;
    }
    String fault = sets.Check(sets.Served, sets.Stored);
    process.Process->Stop();
    if (!process.Start()) {
        std::fprintf(stderr, "%s round %d: no restart: %s\n", service.Name, round, process.Error.c_str());
        return false;
    }
    TParallelConfigSets restarted(service, process.AdminPort, process.Registry);
    const String servedAgain = restarted.ServedNow();
    if (servedAgain != sets.Served) fault += "after the restart it serves another configuration:\n" + servedAgain;
    else fault += sets.Check(servedAgain, sets.StoredNow());
    process.Process->Stop();

    const size_t overwritten = sets.Overwritten(sets.Served);
    const size_t acknowledged = sets.AcknowledgedCount();
    const int last = sets.Matching(sets.Served);
    std::printf("%s round %d: %zu of %zu acknowledged, %zu acknowledged values overwritten, stored: %s\n",
                service.Name, round, acknowledged, sets.Sets.size(), overwritten,
                fault.empty() ? ("client " + std::to_string(last) + "'s whole configuration").c_str() : "FAULT");
    if (!fault.empty()) std::printf("%s", fault.c_str());
    ++tally.Rounds;
    tally.Failed += !fault.empty();
    tally.Overwritten += overwritten > 0;
    tally.NotAcknowledged += static_cast<int>(sets.Sets.size() - acknowledged);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string bin = BenchArg(argc, argv, "--bin", ProgramPath("."));
    const int rounds = std::stoi(BenchArg(argc, argv, "--rounds", "8"));
    const bool onlyStreaming = BenchFlag(argc, argv, "--streaming");
    const bool onlyControl = BenchFlag(argc, argv, "--control");
    bool failed = false;
    for (const TParallelSetsService& service : ParallelSetsServices()) {
        if ((service.Control && onlyStreaming) || (!service.Control && onlyControl)) continue;
        TTally tally;
        for (int r = 1; r <= rounds; ++r)
            if (!Round(service, bin, r, tally)) return 1;
        std::printf("%s (%s): %d of %d rounds failed (a mix, values no one sent, or a registry that differs); "
                    "%d of %d with an acknowledged value overwritten by a later whole set; %d sets not "
                    "acknowledged\n",
                    service.Name, bin.c_str(), tally.Failed, tally.Rounds, tally.Overwritten, tally.Rounds,
                    tally.NotAcknowledged);
        failed = failed || tally.Failed > 0;
    }
    return failed ? 1 : 0;
}
