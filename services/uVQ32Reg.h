#pragma once
// Settings of the store system: typed values below "SOFTWARE\Tallomar\VQ32" in the machine-wide
// branch when this process may write it, else in the user's branch. Each branch is one file in
// the registry editor's export format (platform/registry/RegStore), shared with the other store
// programs; every operation below is one locked read-modify-write of that file.
//
// Key layout below the root path (the contract with the other programs of the store system):
//
//   (root)                       "ProgramFolder"   string   store program folder
//                                "Quorvane"        dword    read at start-up, default 1
//                                "LastUser"        string   lastUser()
//   Database                     "DefaultDatabase" string   lastUsedDB()
//   Database\List\<name>         "LocalPath"       string   database file as this machine opens it
//                                "ServerPath"      string   database as the server names it
//                                "Colour"          dword    colour shown for the database, 0 = none
//   Debug                        "DebugLevel"      dword    bit mask of the activity log
//   IDEx\<module file name>      "COMMAND"         string   pending command of that module
//
// One subkey of Database\List per registered database; registerDatabase() writes one, and
// deleteSection("Database\\List\\" + name) removes it.
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

/// A stored value whose registry type does not fit the read (Delphi's ERegistryException).
class ERegistryException : public std::runtime_error
{
public:
    explicit ERegistryException(const QString &msg) : std::runtime_error(msg.toStdString()) {}
};

/// A text that WriteString cannot convert to the number its mode stores.
class ERegistryConvertError : public std::runtime_error
{
public:
    explicit ERegistryConvertError(const QString &msg) : std::runtime_error(msg.toStdString()) {}
};

/// Font as the store keeps it: "name;size;style;colour" (see ReadFont/writeFont). Kept free of
/// Qt Gui so the store stays in the core library; services/uVQ32RegFont.h converts to QFont.
struct TFontSpec {
    enum Style { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
    QString name;
    int size = 0;     ///< points
    int style = 0;    ///< bit set of Style
    qint32 color = 0; ///< TColor: 0x00BBGGRR, or a system colour with the top byte 0xFF (negative)
};

/// Typed access to the store system's settings. Create one, make the calls, drop it.
class TVQ32Reg
{
public:
    /// Registry data types as GetDataType reports them; rdUnknown also means "missing".
    enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };
    /// The two branches.
    enum TRootKey { rkCurrentUser, rkLocalMachine };
    /// Modes of ReadString/WriteString.
    enum { rmText = 0, rmInteger = 1, rmFloat = 2 };

    /// Chooses the root key: the machine-wide branch when this process can create and write its
    /// file, else the user's. Never throws.
    TVQ32Reg();

    /// Root path below the root key.
    static QString rootPath() { return QStringLiteral("SOFTWARE\\Tallomar\\VQ32"); }
    /// File of the machine-wide branch ($VQ32_REGISTRY_MACHINE or /etc/xdg/Tallomar/VQ32/registry.reg).
    static QString machineFile();
    /// File of the user's branch ($VQ32_REGISTRY_USER or $XDG_CONFIG_HOME/Tallomar/VQ32/registry.reg).
    static QString userFile();

    /// The chosen root key.
    TRootKey rootKey() const { return fRKEY; }
    /// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
    QString rootKeyName() const;
    /// File of the chosen branch.
    QString branchFile() const;

    /// True when root path + "\" + aKey exists in a branch this process may write; creates nothing.
    bool KeyExists(const QString &aKey);

    /// Clears pathList and fills it with "name<sep>LocalPath<sep>ServerPath<sep>Colour" per
    /// registered database, in the registry editor's order. Returns the index of defaultDB (or,
    /// with defaultDB empty, of lastUsedDB); with no match -1 for a given defaultDB, else 0.
    int getDBDetails(QStringList &pathList, const QString &separator, const QString &defaultDB);
    /// One registered database as Database\List holds it, its fields whole.
    struct DatabaseEntry {
        QString name;
        QString localPath;
        QString serverPath;
        qint32 colour = 0; ///< 0 = none
    };
    /// The registered databases getDBDetails lists, field by field, in the same order and with the
    /// same reads (a missing "DefaultDatabase" is written back as it is there).
    QList<DatabaseEntry> databaseList();
    /// "ServerPath" (server) or "LocalPath" of the last used database; empty when that database
    /// is not registered.
    QString getLastUsedDBPath(bool server);
    /// Registry's limit for the length of a key name, in UTF-16 code units.
    static constexpr int kMaxKeyNameLength = 255;
    /// Why `name` cannot be a registered database's name, or empty when it can: it must not be
    /// empty, longer than a key name may be, hold the list separators ";" and "@" (neither the
    /// list entries nor the chooser escape them), "\" or a control character.
    static QString databaseNameProblem(const QString &name);
    /// Why `path` cannot be a registered database's local or server path, or empty when it can:
    /// it must not hold the list separator ";" (the list entries would cut it there) or a
    /// control character.
    static QString databasePathProblem(const QString &path);
    /// Registers (or updates) the database `name` under Database\List. Throws std::invalid_argument
    /// (nothing written) for a name that databaseNameProblem() refuses or a path that
    /// databasePathProblem() refuses.
    void registerDatabase(const QString &name, const QString &localPath, const QString &serverPath = {},
                          qint32 colour = 0);

    /// Value of section\key in mode (rmText, rmInteger as decimal text, rmFloat in the user's
    /// number format), or def when it is missing. The result is written back, so a missing value
    /// appears holding def; a value already stored is left untouched. Throws ERegistryException
    /// when the stored type does not fit the mode.
    QString ReadString(const QString &section, const QString &key, const QString &def, int mode = rmText);
    /// Writes value as a string, a dword (rmInteger) or an 8-byte double (rmFloat); throws
    /// ERegistryConvertError when a number mode gets a text that is not a number.
    void WriteString(const QString &section, const QString &key, const QString &value, int mode = rmText);
    /// ReadString in rmInteger; def when the text is not an integer.
    qint32 ReadInteger(const QString &section, const QString &key, qint32 def);
    /// WriteString of the decimal text in rmInteger.
    void WriteInteger(const QString &section, const QString &key, qint32 value);
    /// ReadString in rmFloat with default "0"; 0 when the text is not a number.
    double readFloat(const QString &section, const QString &key);
    /// WriteString of the value's text in rmFloat.
    void writeFloat(const QString &section, const QString &key, double value);
    /// Sets aFont from a stored "name;size;style;colour" text when the value is not empty.
    /// Swallows every error; returns whether the font was set.
    bool ReadFont(const QString &section, const QString &key, TFontSpec &aFont);
    /// Stores aFont as "name;size;style;colour".
    void writeFont(const QString &section, const QString &key, const TFontSpec &aFont);

    /// Deletes the value named key in section.
    void deleteKey(const QString &section, const QString &key);
    /// Deletes the last "\"-part of section with everything below it; nothing when it ends in "\".
    void deleteSection(const QString &section);

    /// Pending command of moduleName (empty: this program); clears this program's own command.
    QString GetCommandSequence(const QString &moduleName);
    /// Sets the pending command of module target.
    void SetCommandSequence(const QString &target, const QString &command);

    /// Replaces list with the value names of section; list is left alone when section is missing.
    void GetValueNames(const QString &section, QStringList &list);
    /// Replaces list with the subkey names of section, sorted as the registry editor shows them;
    /// list is left alone when section is missing.
    void GetKeyNames(const QString &section, QStringList &list);
    /// Data type of section\key (rdUnknown when missing or of another type); isEncoded becomes
    /// true exactly for the keys "IBAN" and "BIC".
    TRegDataType GetDataType(const QString &section, const QString &key, bool &isEncoded);

    /// "DefaultDatabase" of section "Database", upper case as key names compare (regUpcase).
    QString lastUsedDB();
    void setLastUsedDB(const QString &value);
    /// Root value "LastUser".
    QString lastUser();
    void setLastUser(const QString &value);

private:
    /// Full key path of a section below the root path of the chosen branch.
    QString sectionPath(const QString &section) const;
    /// databaseList(); `lastUsed`, when given, receives lastUsedDB() from the same read.
    QList<DatabaseEntry> readDatabaseList(QString *lastUsed);

    TRootKey fRKEY = rkCurrentUser;
};

/// Creates a store, returns its ReadInteger(section, key, def) and drops it.
qint32 RegReadInteger(const QString &key, const QString &section, qint32 def);
/// Creates a store, returns its ReadString(section, key, def, rmText) and drops it.
QString RegReadString(const QString &key, const QString &section, const QString &def);
