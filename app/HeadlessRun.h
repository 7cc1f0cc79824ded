#pragma once
// What every headless mode shares: printing, the notices sinks, connecting without a window,
// the database and the supplier list of a run, and the outcome of a run of one database.
#include "app/CommandOptions.h"
#include "app/SupplierList.h"
#include "services/Notice.h"

#include <QString>
#include <QStringList>
#include <optional>

class FbConnection;

namespace cleanse
{

/// Writes `text` and a line end on standard error.
void printErr(const QString &text);

/// Writes `text` as it is (UTF-8) on standard output.
void printOut(const QString &text);

/// Notices of a headless run: one line each on standard error.
class StderrNotices final : public INoticeSink
{
public:
    void showError(const QString &msg) override { printErr(msg); }
    void showInfo(const QString &msg) override { printErr(msg); }
    int confirm(const QString &) override { return answerCode(Answer::No); }
};

/// Keeps the steps' notices for the caller, which words its own lines.
class KeptNotices final : public INoticeSink
{
public:
    QStringList infos;
    void showError(const QString &msg) override { printErr(msg); }
    void showInfo(const QString &msg) override { infos << msg; }
    int confirm(const QString &) override { return answerCode(Answer::No); }
};

/// Sends the steps' notices to a sink for as long as it lives.
class NoticesTo
{
public:
    explicit NoticesTo(INoticeSink &sink);
    ~NoticesTo();
    NoticesTo(const NoticesTo &) = delete;
    NoticesTo &operator=(const NoticesTo &) = delete;
};

/// Connects the way every headless mode does. Throws; a login the server refused becomes a
/// failure that says how to give the password (`wizardAsks`: the wizard can ask for it too).
void connectHeadless(FbConnection &conx, const QString &path, bool wizardAsks = true);

/// The database to open when no window asks: --database, else the only registered one.
/// Empty with `why` set when none can be chosen.
QString databaseForReport(const QString &explicitPath, QString *why);

/// The list of a report or an apply, read whole before any database is looked at; on a
/// refusal says why and gives nothing.
std::optional<SupplierList> supplierListFor(const CommandLine &cmd);

/// The database and the supplier list of a --report or --apply of one database.
struct RunStart {
    QString path;
    std::optional<SupplierList> list;
    int refused = 0; ///< the exit status when the run cannot start (said why), else 0
};

/// databaseForReport of --database, then supplierListFor; stops at the first refusal.
RunStart startRun(const CommandLine &cmd);

/// What a headless run of one database printed or failed with.
struct Outcome {
    bool ok = true;
    QString summary;   ///< the one line for this database
    QStringList notes; ///< further lines: problems found, notes for the operator
};

/// Prints an outcome on standard error: its line, then its notes.
void printOutcome(const Outcome &outcome);

} // namespace cleanse
