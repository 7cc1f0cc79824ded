#pragma once
// --history: the cleanses recorded in the log folder, one line each, their states checked against
// their databases where those can be opened.
#include "app/CommandOptions.h"

namespace cleanse
{

/// Prints the cleanses of the database --database names, else of all.
int runHistory(const CommandLine &cmd);

} // namespace cleanse
