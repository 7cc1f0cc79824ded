#pragma once
// What the store's system tables say about the columns the cleanse writes: a column's declared
// type, the sell price column's (read once per database) and which retired supplier codes the
// supplier code column cannot hold.
#include "db/StatementMeter.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace cleansedb
{

/// RDB$FIELD_TYPE: the engine's code of a column's storage type.
enum class FieldTypeCode : int {
    Unknown = 0,
    Smallint = 7,
    Integer = 8,
    Float = 10,
    Date = 12,
    Time = 13,
    Char = 14,
    Bigint = 16,
    Boolean = 23,
    Double = 27,
    Timestamp = 35,
    Varchar = 37,
    Blob = 261,
};

/// A column's type as the database declares it in its system tables.
struct ColumnType {
    bool found = false;
    FieldTypeCode type = FieldTypeCode::Unknown;
    int subType = 0;   ///< RDB$FIELD_SUB_TYPE (1 NUMERIC, 2 DECIMAL; 1 text blob)
    int length = 0;    ///< characters of a text column
    int precision = 0; ///< declared digits of NUMERIC / DECIMAL (0 for plain integers)
    int scale = 0;     ///< decimal places (RDB$FIELD_SCALE is their negative)
    bool isText() const { return type == FieldTypeCode::Char || type == FieldTypeCode::Varchar; }
    bool isTextBlob() const { return type == FieldTypeCode::Blob && subType == 1; }
    bool isExactNumber() const
    {
        return type == FieldTypeCode::Smallint || type == FieldTypeCode::Integer ||
               type == FieldTypeCode::Bigint;
    }
    /// The type as SQL writes it, for messages ("VARCHAR(10)", "NUMERIC(18,4)").
    QString sqlName() const;
};

/// Reads the store's catalogue on a connection it does not own; its statements are counted.
class StoreCatalogue
{
public:
    StoreCatalogue(FbConnection &conx, StatementMeter &meter);
    ~StoreCatalogue();

    /// Reads a column's declared type (one statement).
    ColumnType columnType(const QString &table, const QString &column);
    /// TBL_PRODUCT_DETAILS.SELL_PRICE's type, read once per database.
    ColumnType sellPriceColumn();
    /// Of `supplierIds`, those whose retired code ("#" and the id) TBL_SUPPLIERS.SUPP_CODE cannot
    /// hold, in order; `column` receives the column's type. Reads the column's type once.
    QList<qint64> unstorableRetiredCodes(const QList<qint64> &supplierIds, ColumnType *column = nullptr);

private:
    FbConnection &fConx;
    StatementMeter &fMeter;
    std::unique_ptr<FbQuery> fQuery;
    std::optional<ColumnType> fSellPrice;
    QString fSellPriceDatabase;
};

} // namespace cleansedb
