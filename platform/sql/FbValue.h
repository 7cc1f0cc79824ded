#pragma once
// The values of result columns as FbField's accessors read them (one conversion per SQL type
// and accessor), and the text of character set NONE in the connection's code page. Works on a
// column's layout and its bytes, so it needs no database.
#include "platform/sql/FbInternal.h"
#include "platform/sql/FbQuery.h"

#include <QByteArray>
#include <QString>

class FbConnection;

namespace fbi
{

constexpr unsigned CsNone = 0;
constexpr unsigned CsOctets = 1;
constexpr unsigned CsUtf8 = 4;
/// The longest VARCHAR the engine takes, in bytes.
constexpr unsigned MaxVarying = 32765;

/// Decodes text of a column of character set `charSet`: NONE in the code page of `conn`
/// (its "CodePage" parameter, default Windows-1252), OCTETS as Latin-1, the rest as UTF-8.
QString decodeText(const char *p, qsizetype n, unsigned charSet, const FbConnection *conn);
/// The bytes of a text parameter for a column of character set `charSet`; throws FbError
/// when the code page cannot hold the text (`param` names the parameter).
QByteArray encodeText(const QString &text, unsigned charSet, const FbConnection *conn, const QString &param);
/// A text column (or text blob) of character set NONE, whose parameters go in the code page.
bool storesNone(const Column &c);

/// The column's type written as a PSQL declaration (text lengths in characters of its character
/// set); throws FbError for a type that has none.
QString declaration(const Column &c);
/// The type an FbField reports for a column.
FbField::DataType fieldType(const Column &c);
/// The size an FbField reports for a column.
int fieldSize(const Column &c);

/// One cell of a row: a column's layout and the row's output message.
struct Cell {
    const Column *col = nullptr;        ///< nullptr when there is no current row
    const unsigned char *msg = nullptr; ///< the row's output message
    const QByteArray *blob = nullptr;   ///< the contents of a blob column
    const FbConnection *conn = nullptr; ///< whose code page decodes text of character set NONE
    const QString *name = nullptr;      ///< the field's name, for messages
};

/// True when the cell is null or there is no row.
bool cellIsNull(const Cell &c);
/// FbField::asString() of the cell.
QString cellString(const Cell &c);
/// FbField::asInteger() of the cell.
qint64 cellInteger(const Cell &c);
/// FbField::asFloat() of the cell.
double cellFloat(const Cell &c);
/// FbField::asDateTime() of the cell.
double cellDateTime(const Cell &c);

} // namespace fbi
