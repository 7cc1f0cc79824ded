/*
 * Turns an exception into what the operator reads. failureKind sorts it into an FbError::Kind. A
 * plain sentence is then built in the form "what; outcome. advice": kindText gives the what and
 * advice for most failures, fileFailureSentence gives them for file writes, and outcomeText
 * supplies the middle. failureMessage adds a blank line and the exception's own text, but returns
 * an OperatorFailure's message untouched.
 */
#include "services/Failure.h"

#include <QDir>
#include <cerrno>
#include <cstring>

namespace
{

QString systemErrorText(int error)
{
    // An error number of 0 gets a fixed phrase instead of strerror's text for 0.
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("the system gave no reason");
}

struct KindText {
    const char *what;   // what happened, as the lead of the sentence
    const char *advice; // what the operator can do about it
};

KindText kindText(FbError::Kind kind)
{
    // Other, and any value not listed, falls through to the generic text after the switch.
    switch (kind) {
    case FbError::Kind::LockConflict:
        return {"Another program is changing the same rows", "Try again when it has finished."};
    case FbError::Kind::DatabaseInUse:
        return {"Another program has the database open and it could not be reached through a Firebird server",
                "Close that program, or set Database\\Server to the server that holds the database, and try "
                "again."};
    case FbError::Kind::Network:
        return {"The connection to the database server was lost",
                "Check that the server is running and can be reached, then try again."};
    case FbError::Kind::DiskFull:
        return {"The disk holding the database is full", "Free some space on it and try again."};
    case FbError::Kind::LoginRefused:
        return {"The database server refused the user name or password", "Check the password and try again."};
    case FbError::Kind::ReadOnly:
        return {"The database is read-only and cannot be changed",
                "Ask the administrator to make it writable, then try again."};
    case FbError::Kind::Other:
        break;
    }
    return {"The work stopped on an error", "The text below says what went wrong."};
}

// What became of the database; `work` names what failed ("the cleanse", "the undo").
QString outcomeText(FailureOutcome outcome, const QString &work)
{
    // NothingChanged takes the closing "nothing was changed".
    switch (outcome) {
    case FailureOutcome::NothingChanged:
        break;
    case FailureOutcome::RolledBack:
        return QStringLiteral("%1 was rolled back and nothing was changed").arg(work);
    case FailureOutcome::RollbackFailed:
        return QStringLiteral(
                   "the rollback failed too, but %1 was never committed and the server discards the "
                   "uncommitted work, so nothing is kept")
            .arg(work);
    case FailureOutcome::ServerDiscards:
        return QStringLiteral(
                   "%1 was never committed and the server discards the uncommitted work, so nothing "
                   "was changed")
            .arg(work);
    case FailureOutcome::CommitUnknown:
        // The check the operator is told to make depends on `work`. For "the undo" it reads "check
        // whether the rows were restored". Any other work reads "check whether the suppliers were
        // retired".
        return QStringLiteral(
                   "this happened while %1 was being committed, so it may or may not have reached the "
                   "database: check whether %2 (supplier-cleanse --history shows it) before running it again")
            .arg(work, work == QLatin1String("the undo") ? QStringLiteral("the rows were restored")
                                                         : QStringLiteral("the suppliers were retired"));
    }
    return QStringLiteral("nothing was changed");
}

} // namespace

// what() reads, for example, "the activity log /x/a.log could not be written: " followed by the
// system's reason, with the path in native separators.
FileWriteError::FileWriteError(const QString &file, const QString &path, int error)
    : std::runtime_error(QStringLiteral("%1 %2 could not be written: %3")
                             .arg(file, QDir::toNativeSeparators(path), systemErrorText(error))
                             .toStdString()),
      fFile(file), fPath(path), fError(error)
{
}

FbError::Kind FileWriteError::kind() const
{
    return fileErrorKind(fError);
}

FbError::Kind fileErrorKind(int error)
{
    // A quota or file-size limit is reported like a full disk.
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FbError::Kind::DiskFull;
    case EROFS:
        return FbError::Kind::ReadOnly;
    default:
        return FbError::Kind::Other;
    }
}

namespace
{

// The sentence for a file that could not be written: what happened to it, then the outcome.
QString fileFailureSentence(const FileWriteError &e, FailureOutcome outcome, const QString &work)
{
    const QString path = QDir::toNativeSeparators(e.path());
    QString what;
    QString advice;
    // Unlike fileErrorKind, EACCES and EPERM get their own sentence here, although their kind
    // stays Other.
    switch (e.error()) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        what = QStringLiteral("The disk holding %1 %2 is full").arg(e.file(), path);
        advice = QStringLiteral("Free some space on it and try again.");
        break;
    case EROFS:
        what = QStringLiteral("The disk holding %1 %2 is read-only").arg(e.file(), path);
        advice = QStringLiteral("Make it writable, or point the log folder elsewhere, and try again.");
        break;
    case EACCES:
    case EPERM:
        what = QStringLiteral("This user may not write %1 %2").arg(e.file(), path);
        advice = QStringLiteral("Give the user write access to it and try again.");
        break;
    default:
        what = QStringLiteral("%1 %2 could not be written").arg(e.file(), path);
        // File names such as "the activity log" start in lower case, so the sentence's first
        // letter is raised.
        what[0] = what[0].toUpper();
        advice = QStringLiteral("The text below says what went wrong.");
        break;
    }
    return QStringLiteral("%1; %2. %3").arg(what, outcomeText(outcome, work), advice);
}

} // namespace

FbError::Kind failureKind(const std::exception &e)
{
    // The three exception types are tried in turn, and the first one that matches gives the kind.
    if (const auto *fb = dynamic_cast<const FbError *>(&e))
        return fb->kind();
    if (const auto *file = dynamic_cast<const FileWriteError *>(&e))
        return file->kind();
    if (const auto *op = dynamic_cast<const OperatorFailure *>(&e))
        return op->kind();
    return FbError::Kind::Other;
}

QString plainFailureSentence(FbError::Kind kind, FailureOutcome outcome, const QString &work)
{
    const KindText t = kindText(kind);
    return QStringLiteral("%1; %2. %3")
        .arg(QLatin1String(t.what), outcomeText(outcome, work), QLatin1String(t.advice));
}

QString failureMessage(const std::exception &e, FailureOutcome outcome, const QString &work)
{
    // An OperatorFailure's message went through toStdString, which encodes UTF-8, so decoding it
    // as UTF-8 gives the original text back.
    const QString driver = QString::fromUtf8(e.what());
    if (dynamic_cast<const OperatorFailure *>(&e))
        return driver;
    if (const auto *file = dynamic_cast<const FileWriteError *>(&e))
        return fileFailureSentence(*file, outcome, work) + QStringLiteral("\n\n") + driver;
    // The blank line keeps the plain sentence apart from the driver's text for the administrator.
    return plainFailureSentence(failureKind(e), outcome, work) + QStringLiteral("\n\n") + driver;
}
