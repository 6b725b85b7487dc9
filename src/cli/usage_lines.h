// The runs of usage lines both editions show, for their pages to share.
#pragma once
#include "core/edition.h"

extern const UsageLines kUsageSyntax;        // "Syntax:" and the /other form
extern const UsageLines kUsageSwitches;      // InputFile to the JPEG logos
extern const UsageLines kUsageMoreSwitches;  // /rpb to /nc_cpucode
extern const UsageLines kUsageSecondPage;    // /srom0-4 to /NVMM
extern const UsageLines kUsageKeywords;      // RomFile, noreserve, Release, Extract
extern const UsageLines kUsageExamples;      // "<<< Examples >>>" and the three examples
