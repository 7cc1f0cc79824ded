/*
 * Stores typed settings in a registry-style file for one of two branches: the constructor picks
 * the machine-wide branch when its file can be written, else the user's. Each public call builds a
 * key path from the root key name, rootPath() and a section, then runs one locked operation on
 * that branch's file through RegStore. Reads go through readModify, which writes a missing value
 * back holding its default, or works on an unsaved copy when the file cannot be rewritten. Writes
 * go through modify, which ignores access errors. textOf and valueFor convert between the three
 * modes and string, dword or 8-byte binary values.
 */
#include "services/uVQ32Reg.h"

#include "platform/registry/RegStore.h"
#include "services/uUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

using namespace regstore;

namespace
{

const QString kDatabase = QStringLiteral("Database");
const QString kDatabaseList = QStringLiteral("Database\\List");
const QString kDefaultDatabase = QStringLiteral("DefaultDatabase");
const QString kLocalPath = QStringLiteral("LocalPath");
const QString kServerPath = QStringLiteral("ServerPath");
const QString kColour = QStringLiteral("Colour");
const QString kCommand = QStringLiteral("COMMAND");
// Ends in a backslash, so a module name is appended straight after it to form its command section.
const QString kCommandSection = QStringLiteral("IDEx\\");

// An unset or empty variable gives an empty string, which the file getters take as "use the
// default path"; a relative value is resolved against the current directory.
QString envPath(const char *name)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString() : QDir::cleanPath(QDir::current().absoluteFilePath(v));
}

// Only builds the exception; callers throw it when a stored value's type does not fit the
// requested mode.
ERegistryException typeError(const QString &key)
{
    return ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(key));
}

// StrToInt's rules: leading blanks, a sign, decimal digits or "$"/"0x" and up to 8 hex digits.
bool toInt32(const QString &text, qint32 &out)
{
    // Worked cases: " -$10" skips the blank, takes the sign and base 16, leaving "10", so the
    // result is -16; "0x" with nothing after it leaves no digits and fails.
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    int base = 10;
    if (i < text.size() && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (text.mid(i, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0) {
        base = 16;
        i += 2;
    }
    const QString digits = text.mid(i);
    if (digits.isEmpty())
        return false;
    bool ok = false;
    if (base == 16) {
        // The limit counts leading zeros too, so "$000000001" fails.
        if (digits.size() > 8)
            return false;
        const quint32 v = digits.toUInt(&ok, 16);
        if (!ok)
            return false;
        // The subtraction wraps modulo 2^32: "-$1" and "$FFFFFFFF" both give -1, and "-$80000000"
        // gives the qint32 minimum.
        out = negative ? qint32(0u - v) : qint32(v);
        return true;
    }
    // Only ASCII digits pass, so a second sign, inner blanks or trailing text fail before the
    // conversion runs.
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const qint64 v = digits.toLongLong(&ok, 10);
    if (!ok)
        return false;
    const qint64 s = negative ? -v : v;
    // "2147483648" fails here, while "-2147483648" passes.
    if (s < std::numeric_limits<qint32>::min() || s > std::numeric_limits<qint32>::max())
        return false;
    out = qint32(s);
    return true;
}

// Shortest text that reads back as the same double, so a read never alters a stored float.
QString floatText(double value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', QLocale::FloatingPointShortest);
}

bool toDouble(const QString &text, double &out)
{
    bool ok = false;
    // Surrounding blanks are trimmed; parsing uses the same default locale as floatText.
    out = QLocale().toDouble(text.trimmed(), &ok);
    return ok;
}

// The value as ReadString returns it in `mode`; a type that does not fit the mode raises.
QString textOf(const RegValue &v, int mode, const QString &key)
{
    if (mode == TVQ32Reg::rmInteger) {
        if (!v.isDWord())
            throw typeError(key);
        // The dword is printed as signed, so 0xFFFFFFFF reads as "-1", which toInt32 accepts
        // again.
        return QString::number(qint32(v.dword()));
    }
    if (mode == TVQ32Reg::rmFloat) {
        // Only an 8-byte Binary value is a float. Its bytes are put together low byte first, from
        // index 7 down to 0. memcpy then copies the bits into the double without converting them.
        if (v.type != regtype::Binary || v.data.size() != 8)
            throw typeError(key);
        quint64 bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = (bits << 8) | uchar(v.data[i]);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return floatText(d);
    }
    // Text mode accepts both string types and rejects dword and binary values.
    if (v.type != regtype::String && v.type != regtype::ExpandString)
        throw typeError(key);
    return v.text();
}

// The value WriteString stores for `text` in `mode`; a number mode with a non-number raises.
RegValue valueFor(const QString &key, const QString &text, int mode)
{
    if (mode == TVQ32Reg::rmInteger) {
        qint32 v = 0;
        if (!toInt32(text, v))
            throw ERegistryConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
        // The signed value's bits are stored, so "-1" becomes 0xFFFFFFFF, which textOf reads back
        // as "-1".
        return RegValue::fromDWord(key, quint32(v));
    }
    if (mode == TVQ32Reg::rmFloat) {
        double d = 0;
        if (!toDouble(text, d))
            throw ERegistryConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        // The double's bits are written low byte first, the order textOf reassembles.
        QByteArray data(8, '\0');
        for (int i = 0; i < 8; ++i)
            data[i] = char((bits >> (8 * i)) & 0xff);
        return RegValue::fromBinary(key, data);
    }
    return RegValue::fromString(key, text);
}

// Stores v in the key at path, creating the key; true when anything changed.
bool put(RegTree &tree, const QString &path, const RegValue &v)
{
    bool created = false;
    // create finds or makes every key on the path. A new key counts as a change even when setValue
    // reports none, so the key's creation is saved.
    RegKey *key = tree.create(path, &created);
    return key->setValue(v) || created;
}

// ReadString inside an operation: the stored value, or def written back when missing.
QString readBack(RegTree &tree, const QString &path, const QString &key, const QString &def, int mode,
                 bool &changed)
{
    // A missing key or value makes def the stored value, converted by mode. A def that is not a
    // number in a number mode therefore throws ERegistryConvertError, and a stored value of the
    // wrong type throws from textOf. changed is OR-ed in, so several readBacks in one operation
    // add up.
    const RegKey *k = tree.find(path);
    if (const RegValue *v = k ? k->value(key) : nullptr)
        return textOf(*v, mode, key);
    changed |= put(tree, path, valueFor(key, def, mode));
    return def;
}

QString stringValue(const RegKey &key, const QString &name)
{
    // A missing value gives an empty string; a value of a non-string type throws.
    const RegValue *v = key.value(name);
    return v ? textOf(*v, TVQ32Reg::rmText, name) : QString();
}

RegTree snapshot(const RegStore &store)
{
    // Only access errors are turned into an empty tree; any other load error propagates.
    try {
        return store.load();
    } catch (const RegAccessError &) {
        return RegTree(); // an unreadable branch reads as empty: every read gives its default
    }
}

// One locked read-modify-write. Where the branch cannot be written, or holds lines that a rewrite
// would lose, the operation runs on a copy, so its reads still see the stored values and nothing
// is written.
void readModify(const QString &file, const std::function<bool(RegTree &)> &op)
{
    // First try the real locked update. After an access error or a skipped-lines error, op runs a
    // second time on a loaded copy whose changes are dropped. This is why the calling lambdas
    // reset their outputs first.
    RegStore store(file);
    try {
        store.update(op);
        return;
    } catch (const RegAccessError &) {
    } catch (const RegSkippedLinesError &) {
    }
    RegTree copy = snapshot(store);
    op(copy);
}

// A write to a branch that cannot be written does nothing, as a key that cannot be opened.
void modify(const QString &file, const std::function<bool(RegTree &)> &op)
{
    // Only RegAccessError is caught here; a RegSkippedLinesError, or a conversion error thrown
    // inside op, reaches the caller.
    try {
        RegStore(file).update(op);
    } catch (const RegAccessError &) {
    }
}

QString ownModuleName()
{
    // Only the file name part, without its directory, because it is used as a key name under the
    // command section.
    return QFileInfo(ModuleFileName()).fileName();
}

} // namespace

// ---------------------------------------------------------------------------------------------

TVQ32Reg::TVQ32Reg()
{
    // A false result keeps the member's default of rkCurrentUser; any exception from the check
    // ends in the same branch.
    try {
        if (RegStore(machineFile()).canWrite(true))
            fRKEY = rkLocalMachine;
    } catch (...) {
        fRKEY = rkCurrentUser;
    }
}

QString TVQ32Reg::machineFile()
{
    const QString env = envPath("VQ32_REGISTRY_MACHINE");
    return env.isEmpty() ? QStringLiteral("/etc/xdg/Tallomar/VQ32/registry.reg") : env;
}

QString TVQ32Reg::userFile()
{
    const QString env = envPath("VQ32_REGISTRY_USER");
    if (!env.isEmpty())
        return env;
    // A relative or empty XDG_CONFIG_HOME is ignored and $HOME/.config used instead, following the
    // XDG base directory rule.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/Tallomar/VQ32/registry.reg"));
}

QString TVQ32Reg::rootKeyName() const
{
    return fRKEY == rkLocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                   : QStringLiteral("HKEY_CURRENT_USER");
}

QString TVQ32Reg::branchFile() const
{
    return fRKEY == rkLocalMachine ? machineFile() : userFile();
}

QString TVQ32Reg::sectionPath(const QString &section) const
{
    // An empty section yields the root path itself, which the "LastUser" getters use for their
    // root value.
    QString path = rootKeyName() + QLatin1Char('\\') + rootPath();
    if (!section.isEmpty())
        path += QLatin1Char('\\') + section;
    return path;
}

bool TVQ32Reg::KeyExists(const QString &aKey)
{
    RegStore store(branchFile());
    // A branch that cannot be written reports false even when the key is there; the snapshot only
    // reads and creates nothing.
    if (!store.canWrite(false))
        return false;
    return snapshot(store).find(sectionPath(aKey)) != nullptr;
}

int TVQ32Reg::getDBDetails(QStringList &pathList, const QString &separator, const QString &defaultDB)
{
    // none is 0 without a defaultDB and -1 with one. wanted and last are both upper case from
    // regUpcase, so the match ignores case. Example: entries "Shop" and "Test" with defaultDB
    // "test" give index 1. With defaultDB empty and a last used name that is not listed, the
    // result stays 0. When several names match, the later index wins.
    const int none = defaultDB.isEmpty() ? 0 : -1;
    const QString wanted = regUpcase(defaultDB);
    int result = none;
    QString last;
    const QList<DatabaseEntry> entries = readDatabaseList(&last);
    pathList.clear();
    const QString match = wanted.isEmpty() ? last : wanted;
    for (const DatabaseEntry &db : entries) {
        pathList << db.name + separator + db.localPath + separator + db.serverPath + separator +
                        QString::number(db.colour);
        if (regUpcase(db.name) == match)
            result = int(pathList.size()) - 1;
    }
    return result;
}

QList<TVQ32Reg::DatabaseEntry> TVQ32Reg::databaseList()
{
    return readDatabaseList(nullptr);
}

QList<TVQ32Reg::DatabaseEntry> TVQ32Reg::readDatabaseList(QString *lastUsed)
{
    QList<DatabaseEntry> entries;
    // Reading DefaultDatabase writes an empty value back when it is missing, even while only
    // listing.
    readModify(branchFile(), [&](RegTree &tree) {
        entries.clear();
        bool changed = false;
        const QString last =
            regUpcase(readBack(tree, sectionPath(kDatabase), kDefaultDatabase, QString(), rmText, changed));
        if (lastUsed)
            *lastUsed = last;
        // Without a list key the result is empty and no list key is created.
        const RegKey *list = tree.find(sectionPath(kDatabaseList));
        if (!list)
            return changed;
        for (const RegKey &db : list->subkeys()) {
            const RegValue *colour = db.value(kColour);
            // A missing or non-dword Colour gives 0, while a LocalPath or ServerPath of a
            // non-string type throws from stringValue.
            entries << DatabaseEntry{db.name(), stringValue(db, kLocalPath), stringValue(db, kServerPath),
                                     colour && colour->isDWord() ? qint32(colour->dword()) : 0};
        }
        return changed;
    });
    return entries;
}

QString TVQ32Reg::getLastUsedDBPath(bool server)
{
    QString result;
    readModify(branchFile(), [&](RegTree &tree) {
        result.clear();
        bool changed = false;
        const QString last =
            regUpcase(readBack(tree, sectionPath(kDatabase), kDefaultDatabase, QString(), rmText, changed));
        // Reading the path of a database that is not registered must not register an empty one.
        const QString section = kDatabaseList + QLatin1Char('\\') + last;
        // A name with a backslash would address a deeper key, and an unregistered name returns
        // here. The check comes before readBack, so no empty entry is created for that database.
        if (last.isEmpty() || last.contains(QLatin1Char('\\')) || !tree.find(sectionPath(section)))
            return changed;
        // When the entry exists but lacks the path value, an empty value is written back into it.
        result = readBack(tree, sectionPath(section), server ? kServerPath : kLocalPath, QString(), rmText,
                          changed);
        return changed;
    });
    return result;
}

QString TVQ32Reg::databaseNameProblem(const QString &name)
{
    // Checks run in order, and the first failure is returned. trimmed() refuses a name made only
    // of blanks, but a name with outer blanks passes as it is. size() counts UTF-16 code units.
    if (name.trimmed().isEmpty())
        return QStringLiteral("a database name may not be empty");
    if (name.size() > kMaxKeyNameLength)
        return QStringLiteral("a database name may be at most %1 characters long, the registry's limit for "
                              "a key name (this one has %2)")
            .arg(kMaxKeyNameLength)
            .arg(name.size());
    if (name.contains(QLatin1Char(';')) || name.contains(QLatin1Char('@')))
        return QStringLiteral("a database name may not contain \";\" or \"@\", which separate the fields "
                              "of the database list");
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("a database name may not contain \"\\\"");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("a database name may not contain control characters");
    return QString();
}

QString TVQ32Reg::databasePathProblem(const QString &path)
{
    if (path.contains(QLatin1Char(';')))
        return QStringLiteral("its path may not contain \";\", which separates the fields of the database "
                              "list");
    // Paths refuse only codes below 0x20, so DEL passes here although names refuse it; an empty
    // path is allowed.
    for (const QChar c : path)
        if (c.unicode() < 0x20)
            return QStringLiteral("its path may not contain control characters");
    return QString();
}

void TVQ32Reg::registerDatabase(const QString &name, const QString &localPath, const QString &serverPath,
                                qint32 colour)
{
    // Every argument is checked before the update, so a refused one leaves the file untouched.
    const QString problem = databaseNameProblem(name);
    if (!problem.isEmpty())
        throw std::invalid_argument(
            QStringLiteral("The database \"%1\" was not registered: %2.").arg(name, problem).toStdString());
    for (const QString &path : {localPath, serverPath}) {
        const QString pathProblem = databasePathProblem(path);
        if (!pathProblem.isEmpty())
            throw std::invalid_argument(QStringLiteral("The database \"%1\" was not registered: %2.")
                                            .arg(name, pathProblem)
                                            .toStdString());
    }
    const QString section = sectionPath(kDatabaseList + QLatin1Char('\\') + name);
    // Unlike the other writes, a branch that cannot be written is an error here: the caller asked for it.
    RegStore(branchFile()).update([&](RegTree &tree) {
        bool changed = put(tree, section, RegValue::fromString(kLocalPath, localPath));
        changed |= put(tree, section, RegValue::fromString(kServerPath, serverPath));
        // The colour's bits are stored as a dword, so a negative value is kept in full.
        changed |= put(tree, section, RegValue::fromDWord(kColour, quint32(colour)));
        return changed;
    });
}

QString TVQ32Reg::ReadString(const QString &section, const QString &key, const QString &def, int mode)
{
    // Preset to def so the result is defined before the operation runs.
    QString result = def;
    const QString path = sectionPath(section);
    readModify(branchFile(), [&](RegTree &tree) {
        bool changed = false;
        result = readBack(tree, path, key, def, mode, changed);
        return changed;
    });
    return result;
}

void TVQ32Reg::WriteString(const QString &section, const QString &key, const QString &value, int mode)
{
    const QString path = sectionPath(section);
    modify(branchFile(), [&](RegTree &tree) { return put(tree, path, valueFor(key, value, mode)); });
}

qint32 TVQ32Reg::ReadInteger(const QString &section, const QString &key, qint32 def)
{
    qint32 v = 0;
    // A missing value is stored as def's decimal text in rmInteger, that is, as a dword.
    return toInt32(ReadString(section, key, QString::number(def), rmInteger), v) ? v : def;
}

void TVQ32Reg::WriteInteger(const QString &section, const QString &key, qint32 value)
{
    WriteString(section, key, QString::number(value), rmInteger);
}

double TVQ32Reg::readFloat(const QString &section, const QString &key)
{
    double v = 0;
    // A missing value is stored as 0.0 in binary form.
    return toDouble(ReadString(section, key, QStringLiteral("0"), rmFloat), v) ? v : 0.0;
}

void TVQ32Reg::writeFloat(const QString &section, const QString &key, double value)
{
    WriteString(section, key, floatText(value), rmFloat);
}

bool TVQ32Reg::ReadFont(const QString &section, const QString &key, TFontSpec &aFont)
{
    try {
        // A missing value is written back as an empty string and then gives false; a type error is
        // caught below as false.
        const QString text = ReadString(section, key, QString(), rmText);
        if (text.isEmpty())
            return false;
        const QString sep = QStringLiteral(";");
        aFont.name = GetFieldSep(0, text, sep);
        // Each number field uses 0 as the fallback passed to TextToInt.
        aFont.size = int(TextToInt(GetFieldSep(1, text, sep), 0));
        aFont.style = int(TextToInt(GetFieldSep(2, text, sep), 0));
        aFont.color = qint32(TextToInt(GetFieldSep(3, text, sep), 0));
        return true;
    } catch (...) {
        return false;
    }
}

void TVQ32Reg::writeFont(const QString &section, const QString &key, const TFontSpec &aFont)
{
    // Fields are joined in the order ReadFont reads them, as field indexes 0 to 3.
    const QString text = QStringList{aFont.name, QString::number(aFont.size), QString::number(aFont.style),
                                     QString::number(aFont.color)}
                             .join(QLatin1Char(';'));
    WriteString(section, key, text, rmText);
}

void TVQ32Reg::deleteKey(const QString &section, const QString &key)
{
    const QString path = sectionPath(section);
    modify(branchFile(), [&](RegTree &tree) {
        bool created = false;
        // A missing section is created and counts as a change, so deleting from it leaves an empty
        // section saved.
        RegKey *k = tree.create(path, &created);
        return k->removeValue(key) || created;
    });
}

void TVQ32Reg::deleteSection(const QString &section)
{
    const QString sep = QStringLiteral("\\");
    // For "Database\List\Shop" the last field is "Shop" and the parent text is "Database\List\"; a
    // trailing backslash gives an empty name and nothing happens.
    const QString name = GetFieldSep(FieldCountSep(section, sep) - 1, section, sep);
    if (name.isEmpty())
        return;
    const QString parent = sectionPath(section.left(section.size() - name.size()));
    modify(branchFile(), [&](RegTree &tree) {
        bool created = false;
        RegKey *k = tree.create(parent, &created);
        return k->removeSubkey(name) || created;
    });
}

QString TVQ32Reg::GetCommandSequence(const QString &moduleName)
{
    const QString own = ownModuleName();
    const QString module = moduleName.isEmpty() ? own : moduleName;
    QString result;
    // One operation, so a command another program sets meanwhile is never cleared unread.
    readModify(branchFile(), [&](RegTree &tree) {
        bool changed = false;
        // The read comes before the clear in the same operation, so asking for this program's own
        // command returns it and then consumes it. A missing command of another module is written
        // back as empty.
        result = readBack(tree, sectionPath(kCommandSection + module), kCommand, QString(), rmText, changed);
        changed |= put(tree, sectionPath(kCommandSection + own), RegValue::fromString(kCommand, QString()));
        return changed;
    });
    return result;
}

void TVQ32Reg::SetCommandSequence(const QString &target, const QString &command)
{
    // The target name is appended directly to the command section prefix.
    WriteString(kCommandSection + target, kCommand, command, rmText);
}

void TVQ32Reg::GetValueNames(const QString &section, QStringList &list)
{
    // Only reads: an unreadable branch gives an empty tree, and list stays as it was.
    const RegTree tree = snapshot(RegStore(branchFile()));
    if (const RegKey *k = tree.find(sectionPath(section)))
        list = k->valueNames();
}

void TVQ32Reg::GetKeyNames(const QString &section, QStringList &list)
{
    const RegTree tree = snapshot(RegStore(branchFile()));
    if (const RegKey *k = tree.find(sectionPath(section)))
        list = k->subkeyNames();
}

TVQ32Reg::TRegDataType TVQ32Reg::GetDataType(const QString &section, const QString &key, bool &isEncoded)
{
    const QString path = sectionPath(section);
    TRegDataType result = rdUnknown;
    try {
        // The section is created when missing and written, because create marks the operation
        // changed.
        RegStore(branchFile()).update([&](RegTree &tree) {
            bool created = false;
            const RegKey *k = tree.create(path, &created);
            const RegValue *v = k->value(key);
            const quint32 type = v ? v->type : regtype::None;
            result = type == regtype::String         ? rdString
                     : type == regtype::ExpandString ? rdExpandString
                     : type == regtype::DWord        ? rdInteger
                     : type == regtype::Binary       ? rdBinary
                                                     : rdUnknown;
            return created;
        });
    } catch (const RegAccessError &) {
        // After an access error isEncoded is left as the caller passed it; other errors propagate.
        return rdUnknown;
    }
    // The comparison is exact and case-sensitive, so "iban" gives false.
    isEncoded = key == QLatin1String("IBAN") || key == QLatin1String("BIC");
    return result;
}

QString TVQ32Reg::lastUsedDB()
{
    // Upper case as key names compare, so the name finds its own key ("Straße" stays "STRAßE").
    return regUpcase(ReadString(kDatabase, kDefaultDatabase, QString(), rmText));
}

void TVQ32Reg::setLastUsedDB(const QString &value)
{
    WriteString(kDatabase, kDefaultDatabase, value, rmText);
}

QString TVQ32Reg::lastUser()
{
    return ReadString(QString(), QStringLiteral("LastUser"), QString(), rmText);
}

void TVQ32Reg::setLastUser(const QString &value)
{
    WriteString(QString(), QStringLiteral("LastUser"), value, rmText);
}

qint32 RegReadInteger(const QString &key, const QString &section, qint32 def)
{
    // The free functions take key before section, the reverse of the method's order.
    TVQ32Reg reg;
    return reg.ReadInteger(section, key, def);
}

QString RegReadString(const QString &key, const QString &section, const QString &def)
{
    TVQ32Reg reg;
    return reg.ReadString(section, key, def, TVQ32Reg::rmText);
}
