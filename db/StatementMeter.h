#pragma once
// Counts the cleanse's statements, each behind a stop-signal checkpoint, so a stop request
// lands between statements and the benchmarks can count round trips' statements.
#include "platform/sql/FbQuery.h"
#include "services/Signals.h"

#include <QtGlobal>

namespace cleansedb
{

/// The stop-signal checkpoint before each of the cleanse's statements, and their count.
class StatementMeter
{
public:
    /// A checkpoint before statements about to run; counts nothing.
    void checkPoint() const { stopsignal::checkPoint(); }
    /// Counts `statements` that ran (or are about to run in one batch).
    void count(qint64 statements = 1) { fStatements += statements; }
    /// Opens `q` as one statement: a checkpoint, then counted.
    void open(FbQuery &q)
    {
        checkPoint();
        count();
        q.open();
    }
    /// The statements counted so far.
    qint64 executed() const { return fStatements; }

private:
    qint64 fStatements = 0;
};

} // namespace cleansedb
