#pragma once
// The registry's model in memory: keys by "\" path under the root names HKEY_LOCAL_MACHINE,
// HKEY_CURRENT_USER, ..., subkeys sorted as the registry sorts them, values typed as the registry
// types them. No file and no lock: RegText reads and writes it as text, RegStore keeps it on disk.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

namespace regstore
{

/// Registry data type numbers as the export format's hex(N) tags spell them.
namespace regtype
{
inline constexpr quint32 None = 0;
inline constexpr quint32 String = 1;
inline constexpr quint32 ExpandString = 2;
inline constexpr quint32 Binary = 3;
inline constexpr quint32 DWord = 4;
inline constexpr quint32 MultiString = 7;
inline constexpr quint32 QWord = 11;
} // namespace regtype

/// Failure of the store: I/O, a lock that does not come free, an invalid name.
class RegStoreError : public std::runtime_error
{
public:
    explicit RegStoreError(const QString &msg) : std::runtime_error(msg.toStdString()) {}
};

/// The file cannot be read or written by this process (permissions, read-only file system).
class RegAccessError : public RegStoreError
{
public:
    using RegStoreError::RegStoreError;
};

/// The file is not a registry export this store can keep; names the file and the line.
class RegFormatError : public RegStoreError
{
public:
    RegFormatError(const QString &file, int line, const QString &reason);
    QString file() const { return fFile; }
    int line() const { return fLine; }
    QString reason() const { return fReason; }

protected:
    RegFormatError(const QString &file, int line, const QString &reason, const QString &message);

private:
    QString fFile;
    int fLine;
    QString fReason;
};

/// The registry's own limit of key levels; it also bounds the recursion over a tree read from a file.
inline constexpr qsizetype kMaxKeyDepth = 512;

/// Upper case as the registry compares names: code point by code point, no expansions.
QString regUpcase(const QString &name);

/// One value: its name ("" is the key's default value), type and data as the registry holds
/// it (strings UTF-16LE with their terminating NUL, dwords 4 bytes little-endian).
struct RegValue {
    QString name;
    quint32 type = regtype::None;
    QByteArray data;

    static RegValue fromString(const QString &name, const QString &text, quint32 type = regtype::String);
    static RegValue fromDWord(const QString &name, quint32 value);
    static RegValue fromBinary(const QString &name, const QByteArray &bytes, quint32 type = regtype::Binary);

    /// UTF-16LE data up to the first NUL.
    QString text() const;
    /// True for a 4-byte dword.
    bool isDWord() const { return type == regtype::DWord && data.size() == 4; }
    /// The dword's value (0 unless isDWord()).
    quint32 dword() const;
    /// Same type and same bytes.
    bool sameAs(const RegValue &other) const { return type == other.type && data == other.data; }
};

/// One key: its values in the order they were created, subkeys sorted by regUpcase(name).
class RegKey
{
public:
    RegKey() = default;
    explicit RegKey(const QString &name);

    const QString &name() const { return fName; }
    /// regUpcase(name()), the sort and lookup key.
    const QString &upperName() const { return fUpper; }
    const QList<RegValue> &values() const { return fValues; }
    const std::vector<RegKey> &subkeys() const { return fSubkeys; }

    /// Value by name (case-insensitive), or nullptr.
    const RegValue *value(const QString &name) const;
    /// Stores v (replacing a value of the same name, keeping the stored name); false when the
    /// same type and data were stored already. Throws RegStoreError for a name the file cannot hold.
    bool setValue(const RegValue &v);
    /// Removes the value; false when there was none.
    bool removeValue(const QString &name);

    /// Direct subkey by name (case-insensitive), or nullptr.
    const RegKey *subkey(const QString &name) const;
    RegKey *subkey(const QString &name);
    /// The subkey, created when missing; `created` tells which. Throws RegStoreError for an
    /// empty name or one the file cannot hold. The returned pointer is valid until the next
    /// subkey is added to or removed from this key.
    RegKey *createSubkey(const QString &name, bool *created = nullptr);
    /// Removes the subkey with everything below it; false when there was none.
    bool removeSubkey(const QString &name);

    QStringList valueNames() const;
    /// Subkey names in the registry editor's order.
    QStringList subkeyNames() const;

private:
    qsizetype valueIndex(const QString &upper) const;

    QString fName;
    QString fUpper;
    QList<RegValue> fValues;
    QStringList fValueUpper; // regUpcase of each value's name, same order
    std::vector<RegKey> fSubkeys;
};

/// All keys of one file; the top level holds the root keys by their canonical names.
class RegTree
{
public:
    /// Canonical root name ("HKEY_CURRENT_USER") for any spelling, or "" when unknown.
    static QString rootName(const QString &name);
    /// Path segments; empty segments (doubled or trailing "\") are dropped.
    static QStringList splitPath(const QString &path);

    /// Key at a full path ("HKEY_CURRENT_USER\SOFTWARE\..."), or nullptr.
    const RegKey *find(const QString &path) const;
    RegKey *find(const QString &path);
    /// Key at a full path, created with its parents when missing; `created` tells whether
    /// anything was added. Throws RegStoreError for an unknown root or an invalid name.
    RegKey *create(const QString &path, bool *created = nullptr);
    /// Removes the key at a full path with everything below it; false when there was none.
    bool remove(const QString &path);

    const RegKey &top() const { return fTop; }
    bool isEmpty() const { return fTop.subkeys().empty(); }

private:
    RegKey fTop;
};

} // namespace regstore
