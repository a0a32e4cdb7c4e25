/*
 * Builds the version texts from the header's constants. It keeps the maintenance-mode switch in an
 * atomic flag, which stays false until the start procedure registered by InitUVersion reads it. It
 * also serves a table of 48 half-hour day fractions computed at compile time.
 */
#include "UVersion.h"

#include "ULibrary.h"
#include "UTConfig.h"

#include <atomic>

namespace fc {
namespace {

std::atomic<bool> gMaintenanceMode{false};

constexpr THalfHourTable MakeHalfHourTable()
{
    THalfHourTable table{};
    // Entry i is i/48 of a day: entry 3 is 0.0625, which is 01:30.
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<double>(i) / 48.0;
    return table;
}

constexpr THalfHourTable gHalfHourTimes = MakeHalfHourTable();

} // namespace

String BuildStageText(TBuildStage Stage, int32_t Number)
{
    const String n = std::to_string(Number);
    switch (Stage) {
    case bsAlpha: return "Alpha " + n;
    case bsBeta: return "Beta " + n;
    case bsPreview: return "Preview " + n;
    case bsCandidate: return "Candidate " + n;
    case bsTest: return "Test " + n;
    case bsDev: return "Dev " + n;
    // Number is ignored for a final build.
    case bsFinal: return "Final";
    }
    // Reached only for a value outside the enumerators.
    return {};
}

String GetBuildStageText()
{
    return BuildStageText(VersionStage, VersionStageNumber);
}

String GetProductVersionString()
{
    return "TERVALON " + std::to_string(VersionMajor) + "." + std::to_string(VersionMinor) + "." +
           std::to_string(VersionBuild) + " " + GetBuildStageText();
}

bool MaintenanceMode()
{
    return gMaintenanceMode.load();
}

const THalfHourTable& HalfHourTimes()
{
    return gHalfHourTimes;
}

void InitUVersion()
{
    RegisterStartProc([] {
        gMaintenanceMode = ReadMachineOrUserBoolean("Software\\Tervalon\\Drivers", "MaintenanceMode", false);
    });
}

} // namespace fc
