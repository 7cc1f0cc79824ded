#pragma once
// Failure messages in the operator's words: one plain sentence saying what happened and
// what became of the database, then the driver's own text for the administrator.
#include "platform/sql/FbError.h"

#include <QString>
#include <stdexcept>

/// What a failed piece of work left in the database.
enum class FailureOutcome {
    NothingChanged, ///< it wrote nothing (a connect, a read-only step, a refused start)
    RolledBack,     ///< the cleanse was rolled back
    RollbackFailed, ///< the rollback failed as well; the server discards the uncommitted work
    ServerDiscards, ///< the connection is gone; the server discards the uncommitted work
    CommitUnknown   ///< the failure came during the commit itself, which may or may not have landed
};

/// A failure already put in the operator's words; failureMessage() passes it on unchanged.
class OperatorFailure : public std::runtime_error
{
public:
    OperatorFailure(const QString &message, FbError::Kind kind)
        : std::runtime_error(message.toStdString()), fKind(kind)
    {
    }
    /// The kind of the failure behind the message.
    FbError::Kind kind() const { return fKind; }

private:
    FbError::Kind fKind;
};

/// A file the work needed could not be written. Carries the system's error number, which
/// decides the sentence the operator reads (a full disk, a read-only one, no permission).
class FileWriteError : public std::runtime_error
{
public:
    /// `file` names the file for the operator ("the activity log"); `path` is where it is;
    /// `error` is the errno of the failed call (0 when unknown).
    FileWriteError(const QString &file, const QString &path, int error);
    QString file() const { return fFile; }
    QString path() const { return fPath; }
    int error() const { return fError; }
    /// DiskFull, ReadOnly or Other, from the error number.
    FbError::Kind kind() const;

private:
    QString fFile;
    QString fPath;
    int fError;
};

/// The kind of a failed file write with the system error `error` (ENOSPC, EDQUOT and EFBIG:
/// DiskFull; EROFS: ReadOnly; anything else: Other).
FbError::Kind fileErrorKind(int error);

/// The kind of any failure: the database layer's own, Other for the rest.
FbError::Kind failureKind(const std::exception &e);

/// The plain sentence for a failure of `kind` with the given outcome, for example
/// "Another program is changing the same rows; the cleanse was rolled back and nothing was
/// changed. Try again when it has finished." `work` names the work that failed.
QString plainFailureSentence(FbError::Kind kind, FailureOutcome outcome,
                             const QString &work = QStringLiteral("the cleanse"));

/// What the operator reads: the plain sentence, a blank line and the driver's text.
/// An OperatorFailure is returned as it stands.
QString failureMessage(const std::exception &e, FailureOutcome outcome = FailureOutcome::NothingChanged,
                       const QString &work = QStringLiteral("the cleanse"));
