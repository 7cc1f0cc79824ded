#pragma once
// Small types the cleanse's units share: the chooser's interface and its entries, a supplier as the operator
// sees it, the refusal before writing, and the sales window's first day.
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace cleanse
{
/// One entry of a chooser's list.
struct SelectionEntry {
    qint64 id = 0;
    bool ticked = false;
    QString text;
};

/// Asks the operator to tick entries of a selection list.
class ISelectionAsker
{
public:
    virtual ~ISelectionAsker() = default;
    /// Shows the chooser; on OK sets each entry's tick in place and returns true.
    virtual bool selectFromList(const QString &heading, const QString &subHeading,
                                QList<SelectionEntry> &entries) = 0;
};

/// The first day of the twelve-month sales window ending on `day`: addMonths keeps the day of
/// the month and falls back to the month's last day.
inline QDate twelveMonthsBefore(const QDate &day)
{
    return day.addMonths(-12);
}

/// A supplier as the operator sees it on the supplier list.
struct SupplierRef {
    qint64 id = 0;
    QString code;
    QString company;
};

/// The apply refused before writing anything; the message says why and what to do.
class CleanseRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace cleanse
