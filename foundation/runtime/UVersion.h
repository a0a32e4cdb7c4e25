// Version text of the build, sent to administration clients at login, and the values the library
// computes at start-up: the maintenance-mode switch and the table of half-hour times of day.
#pragma once

#include "UBaseTypes.h"

#include <array>
#include <cstdint>

namespace fc {

// ---- Build stages and the version numbers of this build

enum TBuildStage { bsAlpha = 0, bsBeta = 1, bsPreview = 2, bsCandidate = 3, bsTest = 4, bsDev = 5, bsFinal = 6 };

constexpr int32_t VersionMajor = 7;
constexpr int32_t VersionMinor = 3;
constexpr int32_t VersionBuild = 0;
constexpr TBuildStage VersionStage = bsFinal;
constexpr int32_t VersionStageNumber = 1;

// ---- Version texts

// "Beta 2", "Dev 5", "Final" (a final build shows no number); empty for a value outside the stages.
String BuildStageText(TBuildStage Stage, int32_t Number);
// The stage text of this build.
String GetBuildStageText();
// "TERVALON 7.3.0 Final": the text both services send in their login request.
String GetProductVersionString();

// ---- Start-up values

// The "MaintenanceMode" switch as the start procedure read it; False before it ran.
bool MaintenanceMode();

// The 48 times of day 00:00, 00:30 ... 23:30 (entry i is i x 30 minutes).
using THalfHourTable = std::array<TDateTime, 48>;
const THalfHourTable& HalfHourTimes();

// Unit start-up: registers the start procedure that reads the maintenance-mode switch.
void InitUVersion();

} // namespace fc
