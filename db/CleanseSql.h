#pragma once
// The cleanse's statements in one place: their texts, exactly as the store system runs them,
// and typed functions over them. Each function runs on the query it is given, so it takes part
// in that query's connection and transaction; none commits.
#include <QDate>
#include <QStringList>
#include <optional>

class FbField;
class FbQuery;

namespace cleansedb
{

// The review and the apply. The workflow keeps one query per statement, so each stays prepared
// while it is re-executed product after product.
inline constexpr const char *kSupplierByCode = "select * from TBL_SUPPLIERS where SUPP_CODE = :SC";
inline constexpr const char *kProductsOfSupplier =
    "select * from TBL_PRODUCTS p\r\n join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID\r\n join "
    "TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID\r\n where d.SUPP_ID = :SUP and p.IS_ACTIVE = 'Y'";
// The alternatives' ids rather than their count: suppliers retiring in this cleanse are left out
// of the count here, since which ones they are is known only to the program. The join leaves
// out a detail row without a supplier and one whose supplier is itself inactive.
inline constexpr const char *kAlternativeSuppliers =
    "select distinct d.SUPP_ID from TBL_PRODUCT_DETAILS d\r\n  join TBL_SUPPLIERS s on s.SUPP_ID = "
    "d.SUPP_ID\r\n where d.SID = :SID and d.SUPP_ID is distinct from :SUP and d.IS_ACTIVE = 'Y' and "
    "d.SPECIAL_OFFER = 'N' and s.IS_ACTIVE = 'Y'";
inline constexpr const char *kSales12Months =
    "select sum(QTY) from VW_ITEM_TRANSACTIONS where SID = :SID and TRANS_DATE between :DAT1 and :DAT2";
inline constexpr const char *kAlternatives =
    "select distinct d.SUPP_ID, s.COMPANY from TBL_PRODUCT_DETAILS d\r\n  join TBL_SUPPLIERS s on "
    "s.SUPP_ID = d.SUPP_ID\r\n where d.SID = :SID and d.SUPP_ID is distinct from :SUP and d.IS_ACTIVE = "
    "'Y' and d.SPECIAL_OFFER = 'N' and s.IS_ACTIVE = 'Y'";
inline constexpr const char *kRetireProduct = "update TBL_PRODUCTS set IS_ACTIVE = 'N' where SID = :SID";
inline constexpr const char *kDetailOfSupplier =
    "select CID from TBL_PRODUCT_DETAILS\r\n where SID = :SID and SUPP_ID = :SUPP_ID and IS_ACTIVE = 'Y' "
    "and SPECIAL_OFFER = 'N'";
inline constexpr const char *kSetCurrentDetail =
    "update TBL_PRODUCTS set CURRENT_CID = :CID where SID = :SID";
inline constexpr const char *kSetSellPrice =
    "update TBL_PRODUCT_DETAILS set SELL_PRICE = :SP1 where CID = :CID and SELL_PRICE is distinct from :SP2";
inline constexpr const char *kBlankDetails =
    "update TBL_PRODUCT_DETAILS set PRODUCT_CODE = '', PC1 = null, IS_ACTIVE = 'N'\r\n  where SUPP_ID = "
    ":SUPP_ID";
inline constexpr const char *kRetireSupplier =
    "update TBL_SUPPLIERS set SUPP_CODE = '#'|| cast(SUPP_ID as varchar(7)), IS_ACTIVE = 'N'\r\n   where "
    "SUPP_ID = :SUPP_ID";
inline constexpr const char *kColumnType =
    "select f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, coalesce(f.RDB$CHARACTER_LENGTH, f.RDB$FIELD_LENGTH),\r\n"
    "       f.RDB$FIELD_PRECISION, f.RDB$FIELD_SCALE\r\n"
    "  from RDB$RELATION_FIELDS r join RDB$FIELDS f on f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE\r\n"
    " where r.RDB$RELATION_NAME = :REL and r.RDB$FIELD_NAME = :FLD";

// The plan check.
// The file as the engine names it and the database's creation time, which a file copy keeps and a
// restore from gbak renews.
inline constexpr const char *kDatabaseIdentity = "select rdb$get_context('SYSTEM', 'DB_NAME'), "
                                                 "cast(MON$CREATION_DATE as varchar(24)) from MON$DATABASE";
inline constexpr const char *kProductNow =
    "select p.IS_ACTIVE, p.CURRENT_CID, d.SUPP_ID, d.SELL_PRICE from TBL_PRODUCTS p\r\n"
    "  left join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID\r\n"
    " where p.SID = :SID";
inline constexpr const char *kSupplierCodeById = "select SUPP_CODE from TBL_SUPPLIERS where SUPP_ID = :SUP";

/// The rows a plan's check reads, locked for the apply that follows it: in a read-committed
/// transaction "with lock" reads each row's latest committed version and locks it.
inline constexpr const char *kLockProduct = "select SID from TBL_PRODUCTS where SID = :SID with lock";
inline constexpr const char *kLockDetail = "select CID from TBL_PRODUCT_DETAILS where CID = :CID with lock";
inline constexpr const char *kLockSupplier =
    "select SUPP_ID from TBL_SUPPLIERS where SUPP_ID = :SUPP_ID with lock";

/// A product as it stands now, with its current detail row (the detail's fields are null when
/// the product has none).
struct ProductNow {
    bool active = false;
    qint64 currentCid = 0;
    qint64 supplierId = 0;
    bool noPrice = true;
    double price = 0;
    QString priceText; ///< the price as the driver writes it, exactly
};
/// A product from the four columns of kProductNow, in their order.
ProductNow productNowFrom(const FbField &active, const FbField &currentCid, const FbField &supplierId,
                          const FbField &sellPrice);
/// The product with this SID; none when no product has it.
std::optional<ProductNow> productNow(FbQuery &q, qint64 sid);

/// The code of the supplier with this id; none when no supplier has it.
std::optional<QString> supplierCode(FbQuery &q, qint64 id);

/// An identifier in double quotes, inner quotes doubled.
QString quoted(const QString &identifier);

} // namespace cleansedb
