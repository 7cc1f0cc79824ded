// Start-up and shutdown of supplier-cleanse, in the store system's fixed order.
#include "app/CommandLine.h"
#include "app/uMain.h"
#include "services/AdvDialogs.h"
#include "services/uLog.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QScopeGuard>
#include <cstdio>

namespace
{

/// The shared units' start-up: log object, settings, separator stack and program folder.
/// Returns an error text when the settings cannot be read.
QString initialiseUnits()
{
    InitialiseLog();
    try {
        // Creates the root value when missing; nothing depends on it.
        RegReadInteger(QStringLiteral("Quorvane"), QString(), 1);
        InitialiseUtils();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

void finaliseUnits()
{
    FinaliseUtils();
    FinaliseLog();
}

QStringList arguments(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

} // namespace

int main(int argc, char *argv[])
{
    const cleanse::CommandLine cmd = cleanse::parseCommandLine(arguments(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("supplier-cleanse"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CLEANSE_VERSION));

    // The shared units start before the application object and finish after it.
    const QString error = initialiseUnits();
    const auto finish = qScopeGuard(finaliseUnits);

    if (cmd.headless()) {
        QCoreApplication app(argc, argv);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return 1;
        }
        return cleanse::runHeadless(cmd);
    }

    QApplication app(argc, argv);
    installDialogNoticeSink();
    if (!error.isEmpty()) {
        AdvErrorDlg(error);
        return 1;
    }
    const QString icon = QCoreApplication::applicationDirPath() + QStringLiteral("/Res/VQ32.ico");
    QGuiApplication::setDesktopFileName(QStringLiteral("supplier-cleanse"));
    if (QFile::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));
    else // the installed program's own icon from the hicolor theme
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("supplier-cleanse")));

    TfmMain fmMain(cmd.database);
    fmMain.show();
    return QApplication::exec();
}
