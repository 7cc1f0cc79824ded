#pragma once
// The product-review statements as the cleanse runs them, for the benchmarks that measure them
// and the data-layer tests.

namespace reviewsql
{

inline constexpr const char *ListingSql =
    "select * from TBL_PRODUCTS p\r\n join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID\r\n"
    " join TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID\r\n"
    " where d.SUPP_ID = :SUP and p.IS_ACTIVE = 'Y'";
// Counts only suppliers that are themselves active, as the review's alternatives do.
inline constexpr const char *CountSql =
    "select count(distinct d.SUPP_ID) from TBL_PRODUCT_DETAILS d\r\n"
    "  join TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID\r\n"
    " where d.SID = :SID and d.SUPP_ID is distinct from :SUP and d.IS_ACTIVE = 'Y' and d.SPECIAL_OFFER = 'N'"
    " and s.IS_ACTIVE = 'Y'";
inline constexpr const char *SalesSql =
    "select sum(QTY) from VW_ITEM_TRANSACTIONS where SID = :SID and TRANS_DATE between :DAT1 and :DAT2";

} // namespace reviewsql
