/*
 * Keeps the review as a plan file. The autosave path sits in the log folder's reviews subfolder,
 * named from the database file. Writing goes through `QSaveFile`, so a failure leaves any earlier
 * file as it was. Opening checks the path as an input file first.
 */
#include "app/ReviewFile.h"

#include "app/CleansePlan.h"
#include "app/CleanseReport.h"
#include "app/CleanseWorkflow.h"
#include "app/InputFile.h"
#include "db/DatabaseIdentity.h"
#include "services/uLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace cleanse
{

QString reviewAutosavePath(CleanseWorkflow &wf)
{
    // This is the fallback name: the connection's database parameter, used when `identifyDatabase`
    // throws.
    QString database = wf.conx().param(QStringLiteral("database"));
    try {
        database = cleansedb::identifyDatabase(wf.conx()).file;
    } catch (const std::exception &) {
        // The path it was opened by names it well enough.
    }
    return getLogFolder() + QStringLiteral("reviews/") + planFileName(database);
}

bool writeReviewFile(CleanseWorkflow &wf, const QString &file, QString *error)
{
    QByteArray bytes;
    try {
        bytes = reviewPlan(wf).toUtf8();
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        *error = QStringLiteral("The folder %1 could not be made.")
                     .arg(QDir::toNativeSeparators(QFileInfo(file).absolutePath()));
        return false;
    }
    QSaveFile out(file);
    // `QSaveFile` writes to a temporary file and replaces the target only on commit. A failed
    // open, a short write or a failed commit returns its error text.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

QString openReviewFile(QFile &in, const QString &file)
{
    // The input-file check runs before opening, so its reason is returned in place of the open
    // error.
    const QString notAFile = notAnInputFile(file);
    if (!notAFile.isEmpty())
        return notAFile;
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    return QString();
}

} // namespace cleanse
