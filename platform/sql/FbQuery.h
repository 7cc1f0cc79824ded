#pragma once
// A reusable SQL statement on a connection: ":NAME" parameters, forward-only
// cursor, fields read by name or position. The steps use it as "close, replace the
// text, set parameters, open"; replacing the text with one prepared before on the
// same connection reuses that prepared statement.
#include <QAnyStringView>
#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

class FbConnection;
class FbQuery;
struct FbQueryRunner;

/// One input parameter of a query; its value is kept until the text changes.
class FbParam
{
public:
    /// The kind of value the parameter holds.
    enum class Type { Null, String, Integer, Float, DateTime, Bytes };

    /// The name as written after ':' in the text (upper-case as written).
    const QString &name() const { return fName; }
    /// Binds a text (converted by the engine where the target is not text; a target of
    /// character set NONE gets it in the connection's code page).
    void setAsString(const QString &value);
    /// Binds a 64-bit integer.
    void setAsInteger(qint64 value);
    /// Binds a double; the engine rounds it into a scaled column.
    void setAsFloat(double value);
    /// Binds a date-time as days since 30 December 1899 (fraction = time of day).
    void setAsDateTime(double days);
    /// Binds bytes as they are: no code page applies, a text column gets them as its own
    /// encoding and a blob gets them unchanged (values read with FbField::asBytes go back
    /// exactly).
    void setAsBytes(const QByteArray &value);
    /// Binds null.
    void clear();
    /// True while the value is null.
    bool isNull() const { return fType == Type::Null; }
    /// The kind of the bound value.
    Type type() const { return fType; }
    /// The bound text (String).
    const QString &stringValue() const { return fText; }
    /// The bound integer (Integer).
    qint64 integerValue() const { return fInt; }
    /// The bound double or day count (Float, DateTime).
    double floatValue() const { return fFloat; }
    /// The bound bytes (Bytes).
    const QByteArray &bytesValue() const { return fBytes; }

private:
    friend class FbQuery;
    QString fName;
    Type fType = Type::Null;
    QString fText;
    QByteArray fBytes;
    qint64 fInt = 0;
    double fFloat = 0;
};

/// One column of the query's current row; a null value (or no current row) reads as 0 or empty.
class FbField
{
public:
    /// The column's Firebird type as the layer reads it.
    enum class DataType {
        String,
        FixedString,
        SmallInt,
        Integer,
        BigInt,
        Numeric,
        Float,
        Double,
        Date,
        Time,
        DateTime,
        Boolean,
        TextBlob,
        BinaryBlob,
        Other
    };

    /// Column name (alias), as Firebird reports it.
    const QString &name() const { return fName; }
    /// The value as text: CHAR(n) without its trailing blanks, scaled numbers exactly
    /// (trailing zeros dropped), dates as "yyyy-MM-dd[ hh:mm:ss[.zzzz]]". Text of character
    /// set NONE is decoded with the connection's "CodePage" parameter (default Windows-1252).
    QString asString() const;
    /// The value as an integer (scaled numbers rounded half away from zero, text parsed).
    qint64 asInteger() const;
    /// The value as a double (scaled numbers from their exact decimal value).
    double asFloat() const;
    /// The value as days since 30 December 1899 (dates and times; text parsed as ISO).
    double asDateTime() const;
    /// The stored bytes of a text or blob value as the engine delivers them (text in the
    /// column's own encoding, CHAR with its padding); other types as asString() in UTF-8.
    QByteArray asBytes() const;
    /// True when the value is null or there is no current row.
    bool isNull() const;
    /// The column's type.
    DataType dataType() const { return fType; }
    /// Characters of a text column, digits of other types (0 when not meaningful).
    int size() const { return fSize; }
    /// Decimal places of a scaled number (0 otherwise).
    int scale() const { return fScale; }

private:
    friend struct FbQueryRunner;
    const FbQuery *fQuery = nullptr;
    int fIndex = 0;
    QString fName;
    DataType fType = DataType::Other;
    int fSize = 0;
    int fScale = 0;
};

/// A statement with named parameters and a forward-only cursor on one connection.
class FbQuery
{
public:
    explicit FbQuery(FbConnection &connection);
    ~FbQuery();
    FbQuery(const FbQuery &) = delete;
    FbQuery &operator=(const FbQuery &) = delete;

    /// The connection the query runs on.
    FbConnection &connection() const;

    /// Replaces the statement text (closing the query). ":NAME" outside quotes and
    /// comments becomes a parameter; a name used twice is one parameter bound to
    /// both places. The same text as before keeps the parameter values.
    void setSQL(const QString &text);
    /// The statement text as set.
    const QString &sql() const;
    /// Turns ":NAME" rewriting off (for texts whose colons belong to PSQL); default on.
    void setParamCheck(bool on);

    /// Number of distinct parameters.
    int paramCount() const;
    /// The parameter named `name` (case-insensitive); throws FbError when there is none.
    FbParam &paramByName(QAnyStringView name);
    /// The parameter at `index` (from 0, in order of first appearance); throws when out of range.
    FbParam &params(int index);
    /// The parameter named `name`, or nullptr.
    FbParam *findParam(QAnyStringView name);

    /// Runs a statement that returns rows (a select, or a procedure / RETURNING
    /// statement giving one row) and reads the first row.
    void open();
    /// Runs a statement without reading rows.
    void execSQL();
    /// Prepares the statement without running it, so that its parameters are described.
    void prepare();
    /// Closes the cursor; an auto-commit transaction of the query ends with it.
    void close();
    /// True between open() and close().
    bool active() const;
    /// True when there is no current row (no rows, or moved past the last).
    bool eof() const;
    /// Moves to the next row.
    void next();
    /// Moves to the first row again (re-runs the statement when the cursor has moved on).
    void first();
    /// Rows changed by the last execSQL() (insert, update, delete).
    qint64 rowsAffected() const;

    /// Number of result columns of the open query (0 when closed).
    int fieldCount() const;
    /// The column named `name` (case-insensitive; the first of equal names); throws when there is none.
    const FbField &fieldByName(QAnyStringView name) const;
    /// The column at `index` (from 0); throws when out of range.
    const FbField &fields(int index) const;
    /// The column named `name`, or nullptr.
    const FbField *findField(QAnyStringView name) const;

    /// The type of parameter `index` as the statement's description gives it, written as a PSQL
    /// declaration ("VARCHAR(12) CHARACTER SET UTF8", "NUMERIC(18,2)"); the statement must have
    /// run (or been prepared) since its text was set. Throws FbError otherwise or for a type PSQL cannot
    /// declare.
    QString paramDeclaration(int index) const;
    /// The same for result column `index` of the open query.
    QString fieldDeclaration(int index) const;

    struct Impl;

private:
    friend class FbField;
    friend class FbConnection;
    std::unique_ptr<Impl> d;
};
