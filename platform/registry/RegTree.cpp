/*
 * Holds the registry model in memory: names are compared through regUpcase, the RegValue factories
 * store data in the registry's byte layout, and RegKey keeps its values in creation order beside a
 * parallel list of their upper-case names. Subkeys sit in a vector sorted by upper-case name, so
 * lookup, insert and removal all binary-search with lowerBound. RegTree splits a "\" path,
 * resolves its first segment to a canonical root name held under fTop, then walks or creates
 * subkeys level by level.
 */
#include "platform/registry/RegTree.h"

#include <QtEndian>
#include <algorithm>

namespace regstore
{

namespace
{

// The only roots rootName accepts; any other first path segment is unknown.
const char *const kRootNames[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
                                  "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

// Rejects CR, LF and NUL so that a name stays on one line of the text form.
bool nameFitsLine(const QString &name)
{
    return !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n')) && !name.contains(QChar(0));
}

QByteArray utf16le(const QString &text)
{
    // One code unit more than the text, left as zeros, so the stored string ends in a NUL: "ab"
    // gives 61 00 62 00 00 00.
    QByteArray out((text.size() + 1) * 2, '\0');
    qToLittleEndian<char16_t>(text.utf16(), text.size(), out.data());
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------

RegFormatError::RegFormatError(const QString &file, int line, const QString &reason)
    : RegFormatError(file, line, reason, QStringLiteral("%1, line %2: %3").arg(file).arg(line).arg(reason))
{
}

RegFormatError::RegFormatError(const QString &file, int line, const QString &reason, const QString &message)
    : RegStoreError(message), fFile(file), fLine(line), fReason(reason)
{
}

QString regUpcase(const QString &name)
{
    QString out = name;
    char16_t *p = reinterpret_cast<char16_t *>(out.data());
    const qsizetype n = out.size();
    // ASCII letters are shifted directly, a valid surrogate pair is upper-cased as one code point,
    // and every other unit maps to one unit, so the length never changes.
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c < 0x80) {
            if (c >= 'a' && c <= 'z')
                p[i] = char16_t(c - 32);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            const char32_t u = QChar::toUpper(QChar::surrogateToUcs4(c, p[i + 1]));
            p[i] = QChar::highSurrogate(u);
            p[i + 1] = QChar::lowSurrogate(u);
            ++i;
        } else {
            p[i] = QChar::toUpper(c);
        }
    }
    return out;
}

RegValue RegValue::fromString(const QString &name, const QString &text, quint32 type)
{
    return RegValue{name, type, utf16le(text)};
}

RegValue RegValue::fromDWord(const QString &name, quint32 value)
{
    // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
    QByteArray d(4, '\0');
    for (int i = 0; i < 4; ++i)
        d[i] = char((value >> (8 * i)) & 0xff);
    return RegValue{name, regtype::DWord, d};
}

RegValue RegValue::fromBinary(const QString &name, const QByteArray &bytes, quint32 type)
{
    return RegValue{name, type, bytes};
}

QString RegValue::text() const
{
    qsizetype n = 0;
    // Counts whole UTF-16 units before the first zero unit; a trailing odd byte is ignored, so
    // data 61 00 00 00 gives "a".
    while (2 * n + 1 < data.size() && (data[2 * n] || data[2 * n + 1]))
        ++n;
    QString out(n, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(data.constData(), n, out.data());
    return out;
}

quint32 RegValue::dword() const
{
    if (!isDWord())
        return 0;
    quint32 v = 0;
    // Reads from byte 3 down so that byte 0 ends up least significant, undoing fromDWord.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uchar(data[i]);
    return v;
}

// ---------------------------------------------------------------------------------------------

RegKey::RegKey(const QString &name) : fName(name), fUpper(regUpcase(name)) {}

qsizetype RegKey::valueIndex(const QString &upper) const
{
    // A linear search; fValueUpper[i] always belongs to fValues[i], since both lists are appended
    // and removed together.
    return fValueUpper.indexOf(upper);
}

const RegValue *RegKey::value(const QString &name) const
{
    const qsizetype i = valueIndex(regUpcase(name));
    return i < 0 ? nullptr : &fValues[i];
}

bool RegKey::setValue(const RegValue &v)
{
    if (!nameFitsLine(v.name))
        throw RegStoreError(QStringLiteral("Invalid value name \"%1\"").arg(v.name));
    const QString upper = regUpcase(v.name);
    const qsizetype i = valueIndex(upper);
    if (i < 0) {
        fValues.append(v);
        fValueUpper.append(upper);
        return true;
    }
    // Only the type and data are replaced, so the name keeps the spelling it was first stored
    // with.
    RegValue &old = fValues[i];
    if (old.sameAs(v))
        return false;
    old.type = v.type;
    old.data = v.data;
    return true;
}

bool RegKey::removeValue(const QString &name)
{
    const qsizetype i = valueIndex(regUpcase(name));
    if (i < 0)
        return false;
    fValues.removeAt(i);
    fValueUpper.removeAt(i);
    return true;
}

namespace
{
// Finds the first subkey whose upper-case name is not less than `upper`; this is only correct
// while fSubkeys stays sorted, which createSubkey keeps by inserting at this position.
auto lowerBound(const std::vector<RegKey> &keys, const QString &upper)
{
    return std::lower_bound(keys.begin(), keys.end(), upper,
                            [](const RegKey &k, const QString &u) { return k.upperName() < u; });
}
} // namespace

const RegKey *RegKey::subkey(const QString &name) const
{
    const QString upper = regUpcase(name);
    const auto it = lowerBound(fSubkeys, upper);
    return it != fSubkeys.end() && it->fUpper == upper ? &*it : nullptr;
}

RegKey *RegKey::subkey(const QString &name)
{
    return const_cast<RegKey *>(std::as_const(*this).subkey(name));
}

RegKey *RegKey::createSubkey(const QString &name, bool *created)
{
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || !nameFitsLine(name))
        throw RegStoreError(QStringLiteral("Invalid key name \"%1\"").arg(name));
    const QString upper = regUpcase(name);
    const auto it = lowerBound(fSubkeys, upper);
    // The index is taken before the insert, which invalidates iterators; the returned pointer is
    // rebuilt from it.
    const auto index = it - fSubkeys.begin();
    if (it != fSubkeys.end() && it->fUpper == upper) {
        if (created)
            *created = false;
        return &fSubkeys[size_t(index)];
    }
    fSubkeys.insert(it, RegKey(name));
    if (created)
        *created = true;
    return &fSubkeys[size_t(index)];
}

bool RegKey::removeSubkey(const QString &name)
{
    const QString upper = regUpcase(name);
    const auto it = lowerBound(fSubkeys, upper);
    if (it == fSubkeys.end() || it->fUpper != upper)
        return false;
    // lowerBound yields a const iterator, so its offset is used to erase.
    fSubkeys.erase(fSubkeys.begin() + (it - fSubkeys.cbegin()));
    return true;
}

QStringList RegKey::valueNames() const
{
    QStringList out;
    for (const RegValue &v : fValues)
        out << v.name;
    return out;
}

QStringList RegKey::subkeyNames() const
{
    QStringList out;
    for (const RegKey &k : fSubkeys)
        out << k.fName;
    return out;
}

// ---------------------------------------------------------------------------------------------

QString RegTree::rootName(const QString &name)
{
    const QString upper = name.toUpper();
    for (const char *root : kRootNames)
        if (upper == QLatin1String(root))
            return upper;
    return QString();
}

QStringList RegTree::splitPath(const QString &path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

const RegKey *RegTree::find(const QString &path) const
{
    const QStringList parts = splitPath(path);
    if (parts.isEmpty())
        return nullptr;
    // An unknown root becomes "", which matches no subkey because createSubkey never makes an
    // empty name.
    const RegKey *key = fTop.subkey(rootName(parts[0]));
    for (qsizetype i = 1; key && i < parts.size(); ++i)
        key = key->subkey(parts[i]);
    return key;
}

RegKey *RegTree::find(const QString &path)
{
    return const_cast<RegKey *>(std::as_const(*this).find(path));
}

RegKey *RegTree::create(const QString &path, bool *created)
{
    const QStringList parts = splitPath(path);
    const QString root = parts.isEmpty() ? QString() : rootName(parts[0]);
    if (root.isEmpty())
        throw RegStoreError(QStringLiteral("Unknown root key in \"%1\"").arg(path));
    // Counts the levels below the root: the root plus 512 segments passes, 513 throws.
    if (parts.size() - 1 > kMaxKeyDepth)
        throw RegStoreError(QStringLiteral("Key path deeper than %1 levels").arg(kMaxKeyDepth));
    bool any = false;
    bool made = false;
    RegKey *key = fTop.createSubkey(root, &made);
    any |= made;
    // If a later segment is invalid, createSubkey throws but the levels already created stay in
    // the tree.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        key = key->createSubkey(parts[i], &made);
        any |= made;
    }
    if (created)
        *created = any;
    return key;
}

bool RegTree::remove(const QString &path)
{
    QStringList parts = splitPath(path);
    if (parts.isEmpty())
        return false;
    const QString last = parts.takeLast();
    // A single segment removes a whole root; an unknown one maps to "" and returns false.
    if (parts.isEmpty())
        return fTop.removeSubkey(rootName(last));
    RegKey *parent = find(parts.join(QLatin1Char('\\')));
    return parent && parent->removeSubkey(last);
}

} // namespace regstore
