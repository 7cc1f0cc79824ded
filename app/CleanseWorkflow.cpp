#include "app/CleanseWorkflow.h"

#include "app/CleanseApply.h"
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
    CleanseApply apply(*fConx, *fReview);
    apply.run(given);
    fLastJournal = apply.journalPath();
    fLastCounts = apply.counts();
    return true;
}
