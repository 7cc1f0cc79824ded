#pragma once
// The columns of the cleanse's two working tables: the supplier list (cdsSup) and the affected
// products (cdsPrd). Grids, the report, the plan and the tests name them through these.
#include <QString>

namespace col
{

// Both tables.
/// The supplier's id; on a product row the supplier a move chose (null when not moved).
inline const QString kSuppId = QStringLiteral("SUPP_ID");
/// "1" to retire the supplier or the product, "0" to keep it.
inline const QString kDeactivate = QStringLiteral("DEACTIVATE");

// The supplier table.
inline const QString kSuppCode = QStringLiteral("SUPP_CODE");
inline const QString kCompany = QStringLiteral("COMPANY");

// The product table.
inline const QString kSid = QStringLiteral("SID");
inline const QString kCid = QStringLiteral("CID");
inline const QString kDescription = QStringLiteral("DESCRIPTION");
inline const QString kProductCode = QStringLiteral("PRODUCT_CODE");
inline const QString kSellPrice = QStringLiteral("SELL_PRICE");
/// The company shown; a move shows the chosen supplier's.
inline const QString kSupplier = QStringLiteral("SUPPLIER");
inline const QString kAlternativeCount = QStringLiteral("ALTERNATIVE_COUNT");
/// The retiring supplier the product was listed through.
inline const QString kOriginalSuppId = QStringLiteral("ORIGINAL_SUPP_ID");
/// The twelve-month sales.
inline const QString kSales = QStringLiteral("SAL");
inline const QString kSku = QStringLiteral("SKU");

} // namespace col
