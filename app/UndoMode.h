#pragma once
// --undo: the cleanse an undo journal recorded taken back, when none of its rows has changed since.
#include "app/CommandOptions.h"

namespace cleanse
{

/// Undoes the journal --undo names on its database, or on the one --database names.
int runUndo(const CommandLine &cmd);

} // namespace cleanse
