#pragma once
// --all-databases: --report or --apply on every registered database, in this process or (--jobs)
// in child runs of the program, one per database.
#include "app/CommandOptions.h"

namespace cleanse
{

/// --report or --apply on every registered database, one after the other or (--jobs) several
/// at once in child processes of this program; a failing database is named and the next one
/// goes on, and the lines come in the list's order either way.
int runAllDatabases(const CommandLine &cmd);

} // namespace cleanse
