#include "app/CleanseWorkflow.h"

#include "app/CleanseJournal.h"
#include "app/CleanseReview.h"
#include "app/WorkingColumns.h"
#include "db/CleanseSql.h"
#include "db/DatabasePath.h"
#include "platform/sql/FbError.h"
#include "services/uFailure.h"
#include "services/uLog.h"
#include "services/uNotice.h"
#include "services/uSignals.h"
#include "services/uUtils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QVariant>
#include <cmath>
#include <ibase.h>
#include <limits>
#include <optional>
#include <stdexcept>

namespace cleanse
{

QDate twelveMonthsBefore(const QDate &day)
{
    // addMonths keeps the day of the month and falls back to the month's last day.
    return day.addMonths(-12);
}

DatabaseChoice chooseDatabase(const QStringList &registered, ISelectionAsker &asker)
{
    QStringList choices;
    for (qsizetype i = 0; i < registered.size(); ++i)
        choices << IntToText(int(i)) + QStringLiteral("@N@") +
                       GetFieldSep(0, registered.at(i), QStringLiteral(";"));

    DatabaseChoice choice;
    const auto take = [&choice](const QString &entry) {
        const RegisteredPath resolved = resolveRegisteredEntry(entry);
        choice.path = resolved.path;
        choice.note = resolved.note;
    };
    if (registered.size() == 1) {
        take(registered.at(0));
    } else if (registered.size() > 1) {
        if (asker.selectFromList(QStringLiteral("Database Selection"), QStringLiteral("Select the Database"),
                                 choices)) {
            for (qsizetype i = 0; i < choices.size(); ++i) {
                if (GetFieldSep(1, choices.at(i), QStringLiteral("@")) == QLatin1String("Y")) {
                    take(registered.at(i));
                    choice.name = GetFieldSep(0, registered.at(i), QStringLiteral(";"));
                    break;
                }
            }
        }
    }
    return choice;
}

QString ColumnType::sqlName() const
{
    switch (type) {
    case 7:
    case 8:
    case 16:
        if (subType == 1 || subType == 2 || scale < 0)
            return QStringLiteral("%1(%2,%3)")
                .arg(subType == 2 ? QStringLiteral("DECIMAL") : QStringLiteral("NUMERIC"))
                .arg(precision)
                .arg(-scale);
        return type == 7   ? QStringLiteral("SMALLINT")
               : type == 8 ? QStringLiteral("INTEGER")
                           : QStringLiteral("BIGINT");
    case 10:
        return QStringLiteral("FLOAT");
    case 27:
        return QStringLiteral("DOUBLE PRECISION");
    case 14:
        return QStringLiteral("CHAR(%1)").arg(length);
    case 37:
        return QStringLiteral("VARCHAR(%1)").arg(length);
    case 261:
        return subType == 1 ? QStringLiteral("BLOB SUB_TYPE TEXT") : QStringLiteral("BLOB");
    case 12:
        return QStringLiteral("DATE");
    case 13:
        return QStringLiteral("TIME");
    case 35:
        return QStringLiteral("TIMESTAMP");
    case 23:
        return QStringLiteral("BOOLEAN");
    default:
        return QStringLiteral("type %1").arg(type);
    }
}

PriceRule PriceRule::forColumn(const ColumnType &column)
{
    PriceRule rule;
    if (!column.found)
        return rule;
    if (column.isExactNumber()) {
        rule.scale = qMax(0, -column.scale);
        if (column.precision > 0) {
            rule.maxUnscaled = QString(column.precision, u'9');
        } else {
            // A plain integer type: its storage is the limit.
            rule.maxUnscaled = column.type == 7   ? QStringLiteral("32767")
                               : column.type == 8 ? QStringLiteral("2147483647")
                                                  : QStringLiteral("9223372036854775807");
        }
    } else if (column.type == 10) {
        rule.maxFloat = double(std::numeric_limits<float>::max());
    } else if (column.type == 27) {
        rule.maxFloat = std::numeric_limits<double>::max();
    }
    return rule;
}

namespace
{

// The largest value of `rule` as the operator would type it.
QString largestPrice(const PriceRule &rule, const QLocale &locale)
{
    const QString &digits = rule.maxUnscaled;
    if (rule.scale <= 0)
        return digits;
    const QString whole =
        digits.size() > rule.scale ? digits.left(digits.size() - rule.scale) : QStringLiteral("0");
    const QString frac = digits.right(rule.scale).rightJustified(rule.scale, u'0');
    return whole + locale.decimalPoint() + frac;
}

QString allowedPrices(const PriceRule &rule, const QLocale &locale)
{
    if (rule.maxUnscaled.isEmpty())
        return QStringLiteral("Enter a number of 0 or more.");
    if (rule.scale <= 0)
        return QStringLiteral("Enter a whole number from 0 to %1.").arg(largestPrice(rule, locale));
    return QStringLiteral("Enter a number from 0 to %1 with at most %2 decimal place%3.")
        .arg(largestPrice(rule, locale))
        .arg(rule.scale)
        .arg(rule.scale == 1 ? QString() : QStringLiteral("s"));
}

// Removes grouping from the whole part: groups of three after the first, or none at all.
bool ungroup(QString &whole, const QString &separator)
{
    if (separator.isEmpty() || !whole.contains(separator))
        return true;
    const QStringList groups = whole.split(separator);
    if (groups.first().isEmpty() || groups.first().size() > 3)
        return false;
    for (qsizetype i = 1; i < groups.size(); ++i)
        if (groups.at(i).size() != 3)
            return false;
    whole = groups.join(QString());
    return true;
}

bool allDigits(const QString &s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace

bool parsePrice(const QString &text, const QLocale &locale, const PriceRule &rule, QVariant *value,
                QString *error, QString *exact)
{
    if (exact)
        exact->clear();
    const auto refuse = [&] {
        if (error)
            *error =
                QStringLiteral("The sell price was not changed: \"%1\" is not a price the store can hold. %2")
                    .arg(text.trimmed(), allowedPrices(rule, locale));
        return false;
    };
    QString s = text;
    for (const QString &symbol :
         {locale.currencySymbol(QLocale::CurrencySymbol), locale.currencySymbol(QLocale::CurrencyIsoCode)})
        if (!symbol.isEmpty())
            s.remove(symbol);
    s.removeIf([](QChar c) { return c.isSpace(); });
    if (s.isEmpty()) {
        if (!text.trimmed().isEmpty())
            return refuse(); // a currency symbol alone
        if (value)
            *value = QVariant();
        return true;
    }
    if (s.startsWith(u'+') || s.startsWith(locale.positiveSign()))
        s.remove(0, s.startsWith(u'+') ? 1 : locale.positiveSign().size());

    // The locale's decimal separator, or a full stop where the locale does not group with one.
    const QString point = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    QString whole = s, frac;
    qsizetype at = s.indexOf(point);
    if (at < 0 && point != QLatin1String(".") && group != QLatin1String("."))
        at = s.indexOf(u'.');
    if (at >= 0) {
        whole = s.left(at);
        frac = s.mid(at + 1);
    }
    if (!ungroup(whole, group) || !allDigits(whole) || !allDigits(frac) ||
        (whole.isEmpty() && frac.isEmpty()))
        return refuse(); // not a number, a negative one included

    while (frac.endsWith(u'0'))
        frac.chop(1);
    qsizetype lead = 0;
    while (lead < whole.size() && whole.at(lead) == u'0')
        ++lead;
    whole = whole.mid(lead);
    if (rule.scale >= 0 && frac.size() > rule.scale)
        return refuse();
    if (!rule.maxUnscaled.isEmpty()) {
        QString unscaled = whole + frac.leftJustified(rule.scale, u'0');
        qsizetype z = 0;
        while (z < unscaled.size() - 1 && unscaled.at(z) == u'0')
            ++z;
        unscaled = unscaled.mid(z);
        const QString &max = rule.maxUnscaled;
        if (unscaled.size() > max.size() || (unscaled.size() == max.size() && unscaled > max))
            return refuse();
    }
    bool ok = false;
    const double v = QLocale::c().toDouble((whole.isEmpty() ? QStringLiteral("0") : whole) +
                                               (frac.isEmpty() ? QString() : QLatin1Char('.') + frac),
                                           &ok);
    if (!ok || !std::isfinite(v) || (rule.maxFloat > 0 && v > rule.maxFloat))
        return refuse();
    if (value)
        *value = v;
    if (exact)
        *exact = (whole.isEmpty() ? QStringLiteral("0") : whole) + (frac.isEmpty() ? QString() : u'.' + frac);
    return true;
}

} // namespace cleanse

using namespace cleanse;

CleanseWorkflow::CleanseWorkflow() : fConx(std::make_unique<FbConnection>())
{
    fConx->setParam(QStringLiteral("DriverID"), QStringLiteral("FB"));
    fConx->setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    fReview = std::make_unique<CleanseReview>(*fConx);
}

CleanseWorkflow::~CleanseWorkflow()
{
    // The review's queries go before the connection they run on.
    fReview.reset();
}

void CleanseWorkflow::setProgressFactory(IProgressFactory *factory)
{
    fReview->setProgressFactory(factory);
}

void CleanseWorkflow::setSelectionAsker(ISelectionAsker *asker)
{
    fReview->setSelectionAsker(asker);
}

void CleanseWorkflow::setSupplierListResource(const QString &path)
{
    fReview->setSupplierListResource(path);
}

void CleanseWorkflow::setAsOf(const QDate &day)
{
    fReview->setAsOf(day);
}

QDate CleanseWorkflow::asOf() const
{
    return fReview->asOf();
}

bool CleanseWorkflow::LoadSupplierFile()
{
    return fReview->LoadSupplierFile();
}

bool CleanseWorkflow::CheckAffectedProducts()
{
    return fReview->CheckAffectedProducts();
}

qint64 CleanseWorkflow::statementsExecuted() const
{
    return fReview->statementsExecuted();
}

bool CleanseWorkflow::StartProcessing()
{
    return apply(nullptr);
}

bool CleanseWorkflow::StartProcessing(FbTransaction &transaction)
{
    return apply(&transaction);
}

bool CleanseWorkflow::apply(FbTransaction *given)
{
    // The log is the audit trail of a cleanse: without it the cleanse does not start. Like
    // any refusal before writing, it leaves the product list for another try.
    QString logFolder;
    if (!canWriteLog(&logFolder))
        throw CleanseRefused(QStringLiteral("The activity log cannot be written in the folder %1; the "
                                            "cleanse was not started and nothing was changed. Make the "
                                            "folder writable and start the cleanse again.")
                                 .arg(logFolder)
                                 .toStdString());

    CleanseReview &review = *fReview;
    MemTable &prd = review.cdsPrd();
    MemTable &sup = review.cdsSup();
    FbConnection &conx = *fConx;
    FbQuery q(conx);
    prd.setFiltered(false);
    sup.setFiltered(false);

    // A retired code the store cannot hold would fail the apply part-way; name those
    // suppliers before anything is written, so the operator can untick them.
    ColumnType codeColumn;
    const QList<SupplierRef> refused = review.unstorableRetiredCodes(&codeColumn);
    if (!refused.isEmpty()) {
        const QString message = CleanseReview::retiredCodeRefusal(refused, codeColumn);
        writeLog(QStringLiteral("TfmMain.StartProcessing: ") + message, 0);
        throw CleanseRefused(message.toStdString());
    }
    // The way back: without its journal the cleanse does not start either.
    CleanseJournal journal(conx, conx.param(QStringLiteral("database")));
    auto progress = review.newProgress();

    // The whole cleanse is one transaction: a failure part-way leaves the store as it was.
    // An open transaction here that was not handed over would be someone else's work, which
    // must be neither committed nor rolled back by the cleanse.
    std::optional<FbTransaction> own;
    FbTransaction *tx = nullptr;
    bool committing = false;
    int retired = 0, moved = 0, suppliersRetired = 0;
    try {
        if (given) {
            if (!given->active())
                throw std::runtime_error(
                    "The transaction given to the cleanse is not active; the cleanse was not started.");
            tx = given;
        } else {
            if (conx.inTransaction())
                throw std::runtime_error(
                    "A transaction is already open on the connection; the cleanse was not started.");
            tx = &own.emplace(conx);
        }
        // Executes one statement on q1, its parameters filled by position.
        const auto run = [&](const QString &text, std::initializer_list<QVariant> values) {
            q.close();
            q.setSQL(text);
            int i = 0;
            for (const QVariant &v : values) {
                if (v.typeId() == QMetaType::Double)
                    q.params(i++).setAsFloat(v.toDouble());
                else if (v.typeId() == QMetaType::QString) // an exact decimal for a NUMERIC column
                    q.params(i++).setAsString(v.toString());
                else
                    q.params(i++).setAsInteger(v.toLongLong());
            }
            review.execQuery(q);
            q.close();
        };

        progress->InitialiseProgress(qint32(2 * prd.recordCount()));
        for (prd.first(); !prd.eof(); prd.next()) {
            progress->StepProgress();
            const qint64 sid = prd.fieldByName(col::kSid).asInteger();
            if (prd.fieldByName(col::kDeactivate).asInteger() == 1) {
                // The line reaches the log before the product changes, or the cleanse stops.
                writeLogOrThrow(QStringLiteral("Deactivating ") +
                                IntToText(prd.fieldByName(col::kSku).asInteger()) + QLatin1Char(' ') +
                                prd.fieldByName(col::kDescription).asString() + QLatin1Char(' ') +
                                review.retiringSupplierName());
                journal.recordProduct(sid);
                run(cleansedb::kRetireProduct, {sid});
                ++retired;
                continue;
            }
            // A product kept without a move has no SUPP_ID: nothing to look up (0 may be a
            // supplier of this store).
            const auto moveTo = prd.fieldByName(col::kSuppId);
            if (moveTo.isNull())
                continue;
            q.close();
            q.setSQL(cleansedb::kDetailOfSupplier);
            q.params(0).setAsInteger(sid);
            q.params(1).setAsInteger(moveTo.asInteger());
            review.openQuery(q);
            const bool found = !q.eof();
            const qint64 cid = found ? q.fields(0).asInteger() : 0;
            q.close();
            if (found) {
                journal.recordProduct(sid);
                journal.recordDetail(cid);
                run(cleansedb::kSetCurrentDetail, {cid, sid});
                ++moved;
                // An empty price cell leaves the new detail row's price as it is.
                const auto price = prd.fieldByName(col::kSellPrice);
                const QString exact =
                    price.isNull() ? QString() : review.exactSellPrice(sid, price.asFloat());
                // As text where the operator's exact decimal is known: the engine converts it to
                // the column's NUMERIC exactly.
                if (!exact.isEmpty())
                    run(cleansedb::kSetSellPrice, {exact, cid, exact});
                else if (!price.isNull())
                    run(cleansedb::kSetSellPrice, {price.asFloat(), cid, price.asFloat()});
            }
        }

        const int supRows = sup.recordCount();
        progress->InitialiseProgress(qint32(2 * supRows));
        for (int i = 0; i < supRows; ++i)
            progress->StepProgress();
        for (sup.first(); !sup.eof(); sup.next()) {
            progress->StepProgress();
            if (sup.fieldByName(col::kDeactivate).asInteger() <= 0)
                continue;
            const qint64 suppId = sup.fieldByName(col::kSuppId).asInteger();
            journal.recordSupplier(suppId);
            run(cleansedb::kDeleteMasterStock, {suppId});
            run(cleansedb::kBlankDetails, {suppId});
            run(cleansedb::kRetireSupplier, {suppId});
            ++suppliersRetired;
        }
        journal.complete();
        writeLogOrThrow(QStringLiteral("Undo journal written: ") + QDir::toNativeSeparators(journal.path()));
        // The last moment a stop can still roll the cleanse back.
        stopsignal::checkPoint();
        committing = true;
        if (given) {
            tx->commit();
        } else {
            tx->commitRetaining();
            tx->dismiss(); // the retained transaction stays open on the connection for what follows
        }
        // From here on a stop no longer abandons the cleanse: it stands, and the exit says so.
        stopsignal::committed(QStringLiteral("the cleanse"));
    } catch (const std::exception &e) {
        q.close();
        QString outcome = QStringLiteral("nothing was changed.");
        FailureOutcome result = FailureOutcome::NothingChanged;
        bool rollbackFailed = false;
        if (tx && tx->active()) {
            try {
                tx->rollback();
                outcome = QStringLiteral("the cleanse was rolled back and nothing was changed.");
                result = FailureOutcome::RolledBack;
            } catch (const std::exception &re) {
                outcome = QStringLiteral("the rollback failed too (%1); the server discards the uncommitted "
                                         "cleanse when the connection ends.")
                              .arg(QString::fromUtf8(re.what()));
                result = FailureOutcome::RollbackFailed;
                rollbackFailed = true;
            }
        }
        if (tx && failureKind(e) == FbError::Kind::Network && !rollbackFailed) {
            // The client "rolls back" a transaction whose server is gone without a word to it.
            outcome = QStringLiteral("the connection is gone; the server discards the uncommitted cleanse.");
            result = FailureOutcome::ServerDiscards;
        }
        if (committing && (rollbackFailed || failureKind(e) == FbError::Kind::Network)) {
            // A commit cut off on its way may have landed before the link went.
            outcome = QStringLiteral("the commit may or may not have reached the database.");
            result = FailureOutcome::CommitUnknown;
        }
        // A commit that may have landed keeps its journal: the undo checks the rows anyway.
        if (result != FailureOutcome::CommitUnknown)
            journal.markVoid();
        writeLog(QStringLiteral("TfmMain.StartProcessing: ") + QString::fromUtf8(e.what()) +
                     QStringLiteral(" - ") + outcome,
                 0);
        if (dynamic_cast<const stopsignal::EStopRequested *>(&e))
            throw; // a stop signal ends the program; it is no failure to show
        throw OperatorFailure(failureMessage(e, result), failureKind(e));
    }
    // Outside the failure path: nothing after the commit may report the cleanse as rolled back.
    fLastJournal = journal.path();
    fLastCounts = {retired, moved, suppliersRetired};
    // Tells a committed cleanse from one whose "Deactivating" lines were rolled back. A log that
    // cannot take it must not leave the operator believing the cleanse did not happen.
    try {
        writeLogOrThrow(
            QStringLiteral("Cleanse committed: %1 products retired, %2 moved, %3 suppliers retired")
                .arg(retired)
                .arg(moved)
                .arg(suppliersRetired));
    } catch (const FileWriteError &e) {
        noticeError(QStringLiteral("The cleanse was committed and its changes stand, but the activity log %1 "
                                   "could not record it, so the log does not show the commit.\n\n%2")
                        .arg(QDir::toNativeSeparators(e.path()), QString::fromUtf8(e.what())));
    }
    return true;
}
