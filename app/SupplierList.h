#pragma once
// The wholesaler's list of inactive suppliers: the one built into the program, or a file in
// the same format that the operator names. A file is checked whole before any of it is used,
// and every list carries an identity (name, line count, SHA-256) that plans, journals and the
// log record.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace cleanse
{

/// Which list a piece of work was made from.
struct SupplierListIdentity {
    QString name;   ///< the file's name, or kBuiltInName
    int lines = 0;  ///< lines of the list
    QString sha256; ///< hex SHA-256 of the list's exact bytes; empty when not known

    bool isKnown() const { return !sha256.isEmpty(); }
    /// "the supplier list NAME (N lines, SHA-256 HEX)".
    QString describe() const;
};

/// A list file that breaks the list's format, or cannot be read; the message names the file,
/// the line and what is wrong, and says that nothing was looked up or changed.
class SupplierListError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// One supplier list and where it came from.
class SupplierList
{
public:
    /// The name the built-in list goes by.
    static const QString kBuiltInName;
    /// Where the built-in list is compiled in.
    static const QString kResource;

    /// The list compiled in at `resource` (tests point it elsewhere). Throws std::runtime_error
    /// when the resource is missing.
    static SupplierList builtIn(const QString &resource = kResource);
    /// Reads and checks the list file at `path`. Throws SupplierListError.
    static SupplierList fromFile(const QString &path);
    /// Checks `bytes` as a list file called `name`. Throws SupplierListError naming the first
    /// line that breaks the format.
    static SupplierList fromBytes(const QByteArray &bytes, const QString &name);
    /// The list of a run: the file `optionPath` when given, else the file the setting
    /// Cleanse\SupplierListFile names, else the built-in list. Throws as fromFile.
    static SupplierList forRun(const QString &optionPath);
    /// The setting Cleanse\SupplierListFile (empty: the built-in list).
    static QString settingFile();

    const QStringList &lines() const { return fLines; }
    SupplierListIdentity identity() const { return fIdentity; }
    bool isBuiltIn() const { return fPath.isEmpty(); }
    /// The file's path; empty for the built-in list.
    QString path() const { return fPath; }
    /// For the wizard's first page: "built in, 445 lines" or "NAME of YYYY-MM-DD, N lines".
    QString caption() const;

private:
    QStringList fLines;
    SupplierListIdentity fIdentity;
    QString fPath;
    QDateTime fModified;
};

} // namespace cleanse
