// Creates a store database with deterministic demo data (embedded engine for a
// local path): supplier-cleanse-demo-db [--scale N] [--as-of YYYY-MM-DD] [--force] PATH
#include "db/DemoDatabase.h"
#include "platform/sql/FbError.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <exception>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("supplier-cleanse-demo-db"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CLEANSE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Creates a Firebird store database and fills it with deterministic demo data.\n"
                       "A local PATH uses the embedded engine; host:path goes through a server, with\n"
                       "the user from --user and the password from ISC_PASSWORD."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption scaleOpt(
        QStringLiteral("scale"),
        QStringLiteral("Size factor (default 1: about 600 suppliers, 20,000 products, "
                       "300,000 sales lines)."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption asOfOpt(QStringLiteral("as-of"),
                                     QStringLiteral("The data's \"today\" (default: today)."),
                                     QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption forceOpt(QStringLiteral("force"),
                                      QStringLiteral("Replace an existing database file."));
    const QCommandLineOption userOpt(QStringLiteral("user"), QStringLiteral("User name (default SYSDBA)."),
                                     QStringLiteral("NAME"), QStringLiteral("SYSDBA"));
    parser.addOption(scaleOpt);
    parser.addOption(asOfOpt);
    parser.addOption(forceOpt);
    parser.addOption(userOpt);
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("The database file to create."));
    // process() itself handles --help and --version, and it exits on unknown options.
    parser.process(app);

    QTextStream err(stderr);
    QTextStream out(stdout);
    const QStringList args = parser.positionalArguments();
    // Exit code 2 marks a usage error, 1 a failed creation and 0 success.
    if (args.size() != 1) {
        err << "Give exactly one database PATH.\n\n" << parser.helpText();
        return 2;
    }
    DemoOptions options;
    bool ok = false;
    // The scale may be fractional, so 0.5 is accepted. The negated test also rejects NaN, because
    // !(NaN > 0) is true.
    options.scale = parser.value(scaleOpt).toDouble(&ok);
    if (!ok || !(options.scale > 0) || options.scale > 100) {
        err << "--scale must be a number greater than 0 and at most 100.\n";
        return 2;
    }
    if (parser.isSet(asOfOpt)) {
        // Only the ISO layout parses, and an impossible day such as the 30th of February gives an
        // invalid date, which is refused.
        options.asOf = QDate::fromString(parser.value(asOfOpt), Qt::ISODate);
        if (!options.asOf.isValid()) {
            err << "--as-of must be a date written YYYY-MM-DD.\n";
            return 2;
        }
    }

    QElapsedTimer timer;
    // The timer spans the whole creation and fill, and the summary prints its milliseconds divided
    // by 1000 as seconds.
    timer.start();
    try {
        const DemoSummary s =
            demodb::createDemoDatabase(args.at(0), options, parser.isSet(forceOpt), parser.value(userOpt));
        out << "Created " << args.at(0) << " (scale " << options.scale << ", as of "
            << options.asOf.toString(Qt::ISODate) << ") in " << timer.elapsed() / 1000.0 << " s\n"
            << "  suppliers      " << s.suppliers << " (" << s.listedSuppliers
            << " with codes of the wholesaler's list)\n"
            << "  products       " << s.products << "\n"
            << "  detail rows    " << s.details << "\n"
            << "  master stock   " << s.masterStock << "\n"
            << "  sales lines    " << s.salesLines << "\n"
            << "  periods        " << s.periods << " (one closed)\n"
            << "  index statistics recomputed: " << s.indexes << "\n";
        return 0;
    } catch (const std::exception &e) {
        err << "Cannot create the demo database: " << QString::fromUtf8(e.what()) << "\n";
        return 1;
    }
}
