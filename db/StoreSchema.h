#pragma once
// The store objects the program relies on, created from the schema script that is
// compiled into the core library (":/db/schema.sql").
#include <QString>
#include <QStringList>

class FbConnection;

namespace storeschema
{

/// The schema script as compiled in; throws std::runtime_error when the resource is missing.
QString schemaScript();

/// Splits an isql-style script into statements. A statement ends at the current
/// terminator (";" until "SET TERM x ;" changes it) outside quotes and comments;
/// SET TERM lines are consumed, empty statements and comment-only text dropped.
QStringList splitSqlScript(const QString &script);

/// Runs each statement of the script as it stands (no parameter rewriting), each in
/// its own committed transaction; a failing statement throws FbError.
void runSqlScript(FbConnection &conx, const QString &script);

/// Creates every store object on an empty database.
void createStoreSchema(FbConnection &conx);

/// Recomputes the selectivity of every user index (SET STATISTICS INDEX), as a
/// maintained store database has it; returns the number of indexes.
int recomputeIndexStatistics(FbConnection &conx);

} // namespace storeschema
