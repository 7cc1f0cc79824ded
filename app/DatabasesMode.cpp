#include "app/DatabasesMode.h"

#include "app/HeadlessRun.h"
#include "db/DatabasePath.h"
#include "db/StoreSettings.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"

#include <QFileInfo>

namespace cleanse
{

int runListDatabases()
{
    const QList<RegisteredDatabase> entries = cleansedb::registeredDatabases();
    QString out;
    QStringList refused;
    for (const RegisteredDatabase &entry : entries) {
        if (entry.refusal.isEmpty())
            out += EscapeControls(entry.name) + QLatin1Char('\t') + EscapeControls(entry.localPath) +
                   QLatin1Char('\n');
        else
            refused << entry.refusal;
    }
    printOut(out);
    for (const QString &why : std::as_const(refused))
        printErr(why);
    if (entries.isEmpty())
        printErr(QStringLiteral("No database is registered."));
    return 0;
}

int runRegisterDatabase(const QStringList &nameAndPath)
{
    // One name, however its letters are cased or composed: the settings store's keys ignore case,
    // and "Café" typed two ways looks the same in the chooser.
    const QString name = nameAndPath.at(0).normalized(QString::NormalizationForm_C);
    const auto key = [](const QString &n) {
        return n.normalized(QString::NormalizationForm_C).toCaseFolded();
    };
    // Stored absolute: a path relative to where the program ran would open another file elsewhere.
    QString path = nameAndPath.at(1);
    if (isRelativeLocalPath(path))
        path = QFileInfo(path).absoluteFilePath();
    TVQ32Reg reg;
    for (const RegisteredDatabase &old : cleansedb::registeredDatabases()) {
        if (key(old.name) != key(name) || old.name == name)
            continue;
        reg.registerDatabase(old.name, path);
        printErr(
            QStringLiteral("Replaced the registered database \"%1\" (%2) by \"%3\" as %4 in %5: names that "
                           "differ only in case or in how their letters are composed are one name.")
                .arg(EscapeControls(old.name), EscapeControls(old.localPath), name, path, reg.branchFile()));
        return 0;
    }
    reg.registerDatabase(name, path);
    printErr(QStringLiteral("Registered \"%1\" as %2 in %3.").arg(name, path, reg.branchFile()));
    return 0;
}

} // namespace cleanse
