#pragma once
// The product-review statements as the cleanse runs them, for the benchmarks that measure them
// and the data-layer tests.

namespace reviewsql
{

inline constexpr const char *ListingSql =
    "select * from TBL_PRODUCTS p\r\n join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID\r\n"
    " join TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID\r\n"
    " where d.SUPP_ID = :SUP and p.IS_ACTIVE = 'Y'";
inline constexpr const char *CountSql =
    "select count(distinct SUPP_ID) from TBL_PRODUCT_DETAILS\r\n"
    " where SID = :SID and SUPP_ID is distinct from :SUP and IS_ACTIVE = 'Y' and SPECIAL_OFFER = 'N'";
inline constexpr const char *SalesSql =
    "select sum(QTY) from VW_ITEM_TRANSACTIONS where SID = :SID and TRANS_DATE between :DAT1 and :DAT2";

} // namespace reviewsql
