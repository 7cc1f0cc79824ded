#pragma once
// Step two of the cleanse: the active products of the suppliers to retire, each with the count of
// its alternative suppliers and its twelve months of sales, and one product's alternatives.
#include "app/ReviewRows.h"
#include "db/StatementMeter.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/ProgressSink.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

namespace cleanse
{

/// What step two reads for.
struct ProductQuery {
    QList<qint64> suppliers; ///< the suppliers to retire, in list order
    QDate asOf;              ///< the last day of the sales window
    bool readsSales = true;  ///< false: every product's sales read as 0
};

/// The products listed through each of `query.suppliers`, in their order: an alternative counts
/// only when it is not among them, and a product without sales is proposed for retirement. The
/// progress counts the suppliers as their products arrive, then each product once.
QList<ProductRow> readAffectedProducts(FbConnection &conx, cleansedb::StatementMeter &meter,
                                       const ProductQuery &query, IProgress &progress);

/// The alternatives (supplier id and company) of product `sid` listed through `originalSupplier`:
/// active, not on special offer, not in `retiring`. Reads them on `q`.
QList<QPair<qint64, QString>> readAlternatives(FbQuery &q, cleansedb::StatementMeter &meter, qint64 sid,
                                               qint64 originalSupplier, const QSet<qint64> &retiring);

} // namespace cleanse
