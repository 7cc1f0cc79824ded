// The command line's options read in process: which mode a run takes, and which usage error a
// combination of options gets, the first rule it breaks deciding.
#include "app/CommandLine.h"

#include <QTest>

using cleanse::RunMode;

// Registers RunMode as a metatype, which lets the data table's "mode" column hold it;
// QTest::addColumn<RunMode> and QFETCH both need this registration.
Q_DECLARE_METATYPE(RunMode)

class TestCommandOptions : public QObject
{
    Q_OBJECT

    static cleanse::CommandLine parse(const QStringList &args)
    {
        // Passes an argv-shaped list, whose first element names the program, so each test row
        // lists only the options a user would type.
        return cleanse::parseCommandLine(QStringList{QStringLiteral("supplier-cleanse")} + args);
    }

private slots:
    // Each row pairs arguments with the exact message expected. Several rows break two rules at
    // once, and their names say which rule must be checked first. Reordering the checks in
    // parseCommandLine changes which message those rows get, so such rows fail when the order
    // moves.
    void usageError_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        // An empty value counts as a missing one: "--supplier-list" followed by "" is refused the
        // same way as a supplier list with no path.
        QTest::newRow("empty supplier list") << QStringList{"--report", "--supplier-list", ""}
                                             << "--supplier-list needs the path of a supplier list file.";
        // The empty-path check comes before --history's own rule, so this pair gets the
        // supplier-list message and not the history one.
        QTest::newRow("empty supplier list before history")
            << QStringList{"--history", "--supplier-list", ""}
            << "--supplier-list needs the path of a supplier list file.";
        QTest::newRow("history with a report")
            << QStringList{"--history", "--report"} << "--history goes alone, or with --database.";
        // --history's rule wins over the rule that --supplier-list goes with the wizard, --report
        // or --apply, even though the supplier list and --undo break that rule too.
        QTest::newRow("history before the supplier list's own rule")
            << QStringList{"--history", "--supplier-list", "f.csv", "--undo", "j.jsonl"}
            << "--history goes alone, or with --database.";
        QTest::newRow("supplier list with undo")
            << QStringList{"--undo", "j.jsonl", "--supplier-list", "f.csv"}
            << "--supplier-list goes with the wizard, --report or --apply.";
        QTest::newRow("supplier list with list")
            << QStringList{"--list-databases", "--supplier-list", "f.csv"}
            << "--supplier-list goes with the wizard, --report or --apply.";
        QTest::newRow("dry run without apply")
            << QStringList{"--report", "--dry-run"} << "--dry-run goes with --apply.";
        // --database alone does not satisfy --database-moved; it also needs --undo.
        QTest::newRow("database moved without undo") << QStringList{"--database-moved", "--database", "x.fdb"}
                                                     << "--database-moved goes with --undo and --database.";
        QTest::newRow("empty undo") << QStringList{"--undo", ""}
                                    << "--undo needs the path of an undo journal.";
        QTest::newRow("undo with apply") << QStringList{"--undo", "j.jsonl", "--apply", "p.csv"}
                                         << "--undo goes alone, or with --database.";
        // --undo's exclusivity is checked before the form of the --as-of value, so "x" never gets
        // its date message here.
        QTest::newRow("undo before a bad date")
            << QStringList{"--undo", "j.jsonl", "--report", "--as-of", "x"}
            << "--undo goes alone, or with --database.";
        QTest::newRow("register without path")
            << QStringList{"--register-database", "Main"} << "--register-database takes a name and a path.";
        // The parser itself refuses a name holding ";", with the same wording as a refusal from
        // the settings, including that nothing was written.
        QTest::newRow("register name with ;")
            << QStringList{"--register-database", "A;B", "/d/a.fdb"}
            << "The database \"A;B\" was not registered and nothing was written: a database name may not "
               "contain \";\" or \"@\", which separate the fields of the database list.";
        // A positional argument is refused unless --register-database takes it; here "extra" has
        // no option to belong to.
        QTest::newRow("argument without register")
            << QStringList{"--report", "extra"} << "Unexpected argument: extra";
        QTest::newRow("bad date") << QStringList{"--report", "--as-of", "2026-13-01"}
                                  << "--as-of needs a date written YYYY-MM-DD, not \"2026-13-01\".";
        // The date's form is checked before --jobs' value: with both wrong, only the date is
        // named.
        QTest::newRow("bad date before bad jobs") << QStringList{"--as-of", "x", "--jobs", "0"}
                                                  << "--as-of needs a date written YYYY-MM-DD, not \"x\".";
        // With a good date, the --jobs value comes next, before the rule that --as-of needs
        // --report; 0 fails because at least 1 is required.
        QTest::newRow("bad jobs before as-of's mode")
            << QStringList{"--as-of", "2026-01-01", "--jobs", "0"}
            << "--jobs needs a whole number of databases to work on at once, 1 or more, not \"0\".";
        QTest::newRow("as-of without report")
            << QStringList{"--as-of", "2026-01-01"} << "--as-of goes with --report.";
        QTest::newRow("empty apply") << QStringList{"--apply", ""} << "--apply needs the plan's file name.";
        QTest::newRow("report and apply")
            << QStringList{"--report", "--apply", "p.csv"} << "--report and --apply do not go together.";
        QTest::newRow("all databases alone")
            << QStringList{"--all-databases"} << "--all-databases goes with --report or --apply.";
        QTest::newRow("all databases and one")
            << QStringList{"--apply", "plans", "--all-databases", "--database", "x.fdb"}
            << "--all-databases and --database do not go together.";
        // --report --all-databases needs a folder; without --output there is nowhere for the
        // per-database plans.
        QTest::newRow("all reports without a folder") << QStringList{"--report", "--all-databases"}
                                                      << "--report --all-databases writes one plan per "
                                                         "database into the folder given with --output DIR.";
        // An empty --output value counts as no folder at all.
        QTest::newRow("all reports into an empty folder name")
            << QStringList{"--report", "--all-databases", "--output", ""}
            << "--report --all-databases writes one plan per database into the folder given with --output "
               "DIR.";
        // --output only serves --report --all-databases; an --apply of all databases reads its
        // plans from the folder given to --apply.
        QTest::newRow("output of all applies")
            << QStringList{"--apply", "plans", "--all-databases", "--output", "d"}
            << "--output goes with --report --all-databases.";
        QTest::newRow("jobs of one report")
            << QStringList{"--report", "--jobs", "2"} << "--jobs goes with --all-databases.";
        // --one-database without --all-databases is refused with the --jobs message, so both
        // options go through one check.
        QTest::newRow("child run without all")
            << QStringList{"--report", "--one-database", "Main"} << "--jobs goes with --all-databases.";
    }
    // A usage error must never leave the program ready to open the wizard, so every refused
    // command line must also be headless.
    void usageError()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const cleanse::CommandLine cmd = parse(args);
        QCOMPARE(cmd.error, error);
        QVERIFY(cmd.headless());
    }

    // The rows fix the precedence of modes: --help beats everything, -v beats --list-databases,
    // --register-database beats --list-databases, and --list-databases beats --report.
    void modeTaken_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<RunMode>("mode");
        QTest::newRow("nothing") << QStringList{} << RunMode::Wizard;
        // --database and --supplier-list without --report or --apply still start the wizard, with
        // the values preset.
        QTest::newRow("a database and a list")
            << QStringList{"--database", "x.fdb", "--supplier-list", "f.csv"} << RunMode::Wizard;
        QTest::newRow("help before all") << QStringList{"--report", "--help"} << RunMode::Help;
        QTest::newRow("version") << QStringList{"-v", "--list-databases"} << RunMode::Version;
        QTest::newRow("register before list")
            << QStringList{"--list-databases", "--register-database", "Main", "/d/m.fdb"}
            << RunMode::RegisterDatabase;
        QTest::newRow("list before report")
            << QStringList{"--report", "--list-databases"} << RunMode::ListDatabases;
        // --report with --all-databases runs in AllDatabases mode, not Report, and takes --output
        // and --jobs.
        QTest::newRow("all databases of reports")
            << QStringList{"--report", "--all-databases", "--output", "d", "--jobs", "3"}
            << RunMode::AllDatabases;
        QTest::newRow("report as of") << QStringList{"--report", "--as-of", "2026-01-01"} << RunMode::Report;
        QTest::newRow("dry run") << QStringList{"--apply", "p.csv", "--dry-run"} << RunMode::Apply;
        QTest::newRow("undo of a moved database")
            << QStringList{"--undo", "j.jsonl", "--database-moved", "--database", "x.fdb"} << RunMode::Undo;
        QTest::newRow("history of one database")
            << QStringList{"--history", "--database", "x.fdb"} << RunMode::History;
    }
    // Every accepted command line must leave error empty. It is headless exactly when the mode is
    // not Wizard.
    void modeTaken()
    {
        QFETCH(QStringList, args);
        QFETCH(RunMode, mode);
        const cleanse::CommandLine cmd = parse(args);
        QCOMPARE(cmd.error, QString());
        QCOMPARE(cmd.mode, mode);
        QCOMPARE(cmd.headless(), mode != RunMode::Wizard);
    }

    // One parse with every value valid together: each field holds what was typed, converted where
    // needed.
    void valuesTaken()
    {
        // --one-database goes with --all-databases here, and --supplier-list with --report, so
        // this line passes every rule the usage rows check.
        const cleanse::CommandLine cmd =
            parse({"--all-databases", "--one-database", "Main", "--report", "--output", "d", "--as-of",
                   "2026-02-03", "--jobs", "4", "--supplier-list", "f.csv"});
        QCOMPARE(cmd.error, QString());
        QCOMPARE(cmd.oneDatabase, QStringLiteral("Main"));
        QCOMPARE(cmd.output, QStringLiteral("d"));
        QCOMPARE(cmd.asOf, QDate(2026, 2, 3));
        QCOMPARE(cmd.jobs, 4);
        QCOMPARE(cmd.supplierList, QStringLiteral("f.csv"));
        // registerDatabase holds the two arguments in order: name first, path second.
        QCOMPARE(parse({"--register-database", "Main", "/d/m.fdb"}).registerDatabase,
                 QStringList({QStringLiteral("Main"), QStringLiteral("/d/m.fdb")}));
        // --one-database is accepted by the parser but left out of the help text.
        QVERIFY(!parse({"--one-database", "Main"}).helpText.contains(QStringLiteral("one-database")));
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestCommandOptions)
#include "tst_commandOptions.moc"
