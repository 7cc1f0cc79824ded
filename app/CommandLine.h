#pragma once
// The modes that run without a window, one unit each, which runHeadless dispatches to; the
// command line itself is read by parseCommandLine (app/CommandOptions).
#include "app/CommandOptions.h"

namespace cleanse
{

/// Runs a headless mode; returns the process exit status.
int runHeadless(const CommandLine &cmd);

} // namespace cleanse
