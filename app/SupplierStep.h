#pragma once
// Step one of the cleanse: the supplier list's codes matched against the store's suppliers.
#include "app/ReviewRows.h"
#include "db/StatementMeter.h"
#include "platform/sql/FbConnection.h"
#include "services/ProgressSink.h"

#include <QList>
#include <QStringList>

namespace cleanse
{

/// The codes of the supplier list's `lines` in list order, each once, without the wholesaler's own.
QStringList listedSupplierCodes(const QStringList &lines, IProgress &progress);

/// The store's supplier of each listed code that has one, in list order, each ticked for
/// retirement; a batch of codes per round trip on `conx`, counted by `meter`.
QList<SupplierRow> matchSuppliers(FbConnection &conx, cleansedb::StatementMeter &meter,
                                  const QStringList &codes);

} // namespace cleanse
