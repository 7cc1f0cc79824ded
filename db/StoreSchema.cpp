/*
 * Builds the store's schema from the compiled-in script. A small isql-aware scanner splits the
 * script into statements, each statement runs on the connection, and COMMIT statements become
 * commits. skipLength() is the scanner's single rule for quotes and comments, and both the
 * splitter and stripLeading() use it. recomputeIndexStatistics() lists the user indexes first and
 * then refreshes each one's selectivity.
 */
#include "db/StoreSchema.h"

#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"

#include <QFile>
#include <QRegularExpression>
#include <stdexcept>

namespace storeschema
{

namespace
{

// Length of a quoted literal or comment starting at i, or 0 when none starts there.
qsizetype skipLength(const QString &s, qsizetype i)
{
    const QChar c = s.at(i);
    const QChar n = i + 1 < s.size() ? s.at(i + 1) : QChar();
    // A doubled quote inside a literal is an escaped quote and does not end it, so 'it''s' is one
    // literal of 7 characters. An unclosed literal runs to the end of the text.
    if (c == u'\'' || c == u'"') {
        qsizetype j = i + 1;
        while (j < s.size()) {
            if (s.at(j) == c) {
                if (j + 1 < s.size() && s.at(j + 1) == c) {
                    j += 2;
                    continue;
                }
                return j + 1 - i;
            }
            ++j;
        }
        return s.size() - i;
    }
    if (c == u'-' && n == u'-') {
        const qsizetype e = s.indexOf(u'\n', i);
        return (e < 0 ? s.size() : e + 1) - i;
    }
    if (c == u'/' && n == u'*') {
        const qsizetype e = s.indexOf(QLatin1String("*/"), i + 2);
        return (e < 0 ? s.size() : e + 2) - i;
    }
    return 0;
}

// Drops leading blanks and comments; empty when nothing else is left.
QString stripLeading(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size()) {
        if (s.at(i).isSpace()) {
            ++i;
            continue;
        }
        const QChar c = s.at(i);
        // A quote starts statement text rather than a comment, so stripping stops there instead of
        // skipping the literal.
        if (c == u'\'' || c == u'"')
            break;
        const qsizetype k = skipLength(s, i);
        if (k == 0)
            break;
        i += k;
    }
    return s.mid(i).trimmed();
}

// isql commands that are no SQL for the engine.
bool isClientCommand(const QString &stmt)
{
    // Matched from the start of an already stripped statement, ignoring case, so "set names
    // WIN1252" is dropped while SET GENERATOR or SET STATISTICS still go to the engine.
    static const QRegularExpression re(
        QStringLiteral(
            "^SET\\s+(SQL\\s+DIALECT|NAMES|AUTODDL|ECHO|BAIL|LIST|HEADING|STATS|PLAN|PLANONLY|COUNT|"
            "TIME|WARNINGS|BLOB|BLOBDISPLAY|WIDTH|ROWCOUNT)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(stmt).hasMatch();
}

} // namespace

QString schemaScript()
{
    QFile f(QStringLiteral(":/db/schema.sql"));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("The schema script resource :/db/schema.sql is missing");
    return QString::fromUtf8(f.readAll());
}

QStringList splitSqlScript(const QString &script)
{
    static const QRegularExpression setTerm(QStringLiteral("^SET\\s+TERM\\s+(\\S+)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    QString term = QStringLiteral(";");
    qsizetype start = 0;
    qsizetype i = 0;
    auto finish = [&](qsizetype end) {
        // Leading comments are stripped first, so a SET TERM or client command that follows a
        // comment is still recognised.
        const QString stmt = stripLeading(script.mid(start, end - start));
        const auto m = setTerm.match(stmt);
        // SET TERM changes the terminator for the rest of the script and is not emitted itself.
        // After "SET TERM ^ ;" statements end at ^, and "SET TERM ; ^" switches back.
        if (m.hasMatch())
            term = m.captured(1);
        else if (!stmt.isEmpty() && !isClientCommand(stmt))
            out.append(stmt);
    };
    while (i < script.size()) {
        // Quotes and comments are skipped whole, so a terminator inside them never ends a
        // statement.
        if (const qsizetype k = skipLength(script, i)) {
            i += k;
            continue;
        }
        if (QStringView(script).mid(i, term.size()) == term) {
            finish(i);
            i += term.size();
            start = i;
            continue;
        }
        ++i;
    }
    // Text after the last terminator still counts as a statement.
    finish(script.size());
    return out;
}

void runSqlScript(FbConnection &conx, const QString &script)
{
    static const QRegularExpression commit(QStringLiteral("^COMMIT(\\s+WORK)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const QString &stmt : splitSqlScript(script)) {
        // COMMIT goes to the connection's own commit rather than being executed as SQL.
        if (commit.match(stmt).hasMatch())
            conx.commit();
        else
            conx.execImmediate(stmt);
    }
}

void createStoreSchema(FbConnection &conx)
{
    runSqlScript(conx, schemaScript());
}

int recomputeIndexStatistics(FbConnection &conx)
{
    QStringList names;
    {
        // The names are collected and the query is closed before any SET STATISTICS runs, so no
        // cursor over the catalogue is open while they execute.
        FbQuery q(conx);
        q.setSQL(QStringLiteral("select RDB$INDEX_NAME from RDB$INDICES\r\n"
                                " where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by RDB$INDEX_NAME"));
        for (q.open(); !q.eof(); q.next())
            names.append(q.fields(0).asString().trimmed());
        q.close();
    }
    for (const QString &name : std::as_const(names))
        conx.execImmediate(
            QStringLiteral("SET STATISTICS INDEX \"%1\"").arg(QString(name).replace(u'"', "\"\"")));
    return int(names.size());
}

} // namespace storeschema
