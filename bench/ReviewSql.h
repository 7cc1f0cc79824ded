#pragma once
// The product-review statements for the benchmarks that measure them and the data-layer tests.
// The listing and the sales are the cleanse's own texts; the count is a yardstick of this file.
#include "db/CleanseSql.h"

namespace reviewsql
{

inline constexpr const char *ListingSql = cleansedb::kProductsOfSupplier;
// The cleanse reads the alternatives' ids (cleansedb::kAlternativeSuppliers) and leaves out the
// suppliers it retires; this counts the same rows in the engine, which a benchmark can compare.
inline constexpr const char *CountSql =
    "select count(distinct d.SUPP_ID) from TBL_PRODUCT_DETAILS d\r\n"
    "  join TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID\r\n"
    " where d.SID = :SID and d.SUPP_ID is distinct from :SUP and d.IS_ACTIVE = 'Y' and d.SPECIAL_OFFER = 'N'"
    " and s.IS_ACTIVE = 'Y'";
inline constexpr const char *SalesSql = cleansedb::kSales12Months;

} // namespace reviewsql
