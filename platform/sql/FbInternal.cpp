#include "platform/sql/FbInternal.h"

#include <QHash>

namespace fbi
{

Firebird::IMaster *master()
{
    static Firebird::IMaster *m = Firebird::fb_get_master_interface();
    return m;
}

Firebird::IUtil *util()
{
    static Firebird::IUtil *u = master()->getUtilInterface();
    return u;
}

PreparedStmt::~PreparedStmt()
{
    if (stmt) {
        Status st;
        stmt->free(st.quiet());
        if (!st.failed())
            stmt.ended();
    }
}

namespace
{

bool isIdentStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool isIdentChar(QChar c)
{
    return isIdentStart(c) || (c >= u'0' && c <= u'9') || c == u'$';
}

// Walks SQL text token by token so that quotes and comments are recognised once.
class Scanner
{
public:
    explicit Scanner(const QString &s) : fS(s) {}
    bool atEnd() const { return fPos >= fS.size(); }
    qsizetype pos() const { return fPos; }
    QChar at(qsizetype i) const { return i < fS.size() ? fS.at(i) : QChar(); }

    // Skips a quoted literal, identifier or comment starting at pos(); returns false when none starts there.
    bool skipQuotedOrComment()
    {
        const QChar c = at(fPos);
        if (c == u'\'' || c == u'"') {
            skipQuoted(c);
            return true;
        }
        if ((c == u'q' || c == u'Q') && at(fPos + 1) == u'\'' && (fPos == 0 || !isIdentChar(at(fPos - 1)))) {
            skipQLiteral();
            return true;
        }
        if (c == u'-' && at(fPos + 1) == u'-') {
            while (!atEnd() && at(fPos) != u'\n')
                ++fPos;
            return true;
        }
        if (c == u'/' && at(fPos + 1) == u'*') {
            const qsizetype end = fS.indexOf(QLatin1String("*/"), fPos + 2);
            fPos = end < 0 ? fS.size() : end + 2;
            return true;
        }
        return false;
    }
    void advance(qsizetype n = 1) { fPos += n; }
    // Reads a word (identifier) at pos(), upper-cased.
    QString word()
    {
        const qsizetype start = fPos;
        while (!atEnd() && isIdentChar(at(fPos)))
            ++fPos;
        return fS.mid(start, fPos - start).toUpper();
    }
    // Moves to the next word outside quotes and comments and reads it; empty at the end.
    QString nextWord()
    {
        while (!atEnd()) {
            if (skipQuotedOrComment())
                continue;
            if (isIdentStart(at(fPos)))
                return word();
            ++fPos;
        }
        return QString();
    }

private:
    void skipQuoted(QChar q)
    {
        ++fPos;
        while (!atEnd()) {
            if (at(fPos) == q) {
                if (at(fPos + 1) == q) {
                    fPos += 2;
                    continue;
                }
                ++fPos;
                return;
            }
            ++fPos;
        }
    }
    // Q'<d>...<d'>' literal: the closing delimiter mirrors brackets.
    void skipQLiteral()
    {
        fPos += 2;
        const QChar open = at(fPos);
        QChar close = open;
        if (open == u'(')
            close = u')';
        else if (open == u'[')
            close = u']';
        else if (open == u'{')
            close = u'}';
        else if (open == u'<')
            close = u'>';
        ++fPos;
        while (!atEnd()) {
            if (at(fPos) == close && at(fPos + 1) == u'\'') {
                fPos += 2;
                return;
            }
            ++fPos;
        }
    }

    const QString &fS;
    qsizetype fPos = 0;
};

// Texts whose colons belong to PSQL: module definitions are sent unchanged.
bool isModuleDefinition(const QString &sql)
{
    Scanner sc(sql);
    QString w = sc.nextWord();
    if (w == QLatin1String("CREATE") || w == QLatin1String("ALTER") || w == QLatin1String("RECREATE")) {
        w = sc.nextWord();
        if (w == QLatin1String("OR")) {
            sc.nextWord(); // ALTER
            w = sc.nextWord();
        }
        return w == QLatin1String("PROCEDURE") || w == QLatin1String("TRIGGER") ||
               w == QLatin1String("FUNCTION") || w == QLatin1String("PACKAGE");
    }
    return false;
}

bool isExecuteBlock(const QString &sql)
{
    Scanner sc(sql);
    return sc.nextWord() == QLatin1String("EXECUTE") && sc.nextWord() == QLatin1String("BLOCK");
}

} // namespace

ParsedSql parseSql(const QString &sql, bool paramCheck)
{
    ParsedSql out;
    if (!paramCheck || isModuleDefinition(sql)) {
        out.text = sql.toUtf8();
        return out;
    }
    const bool block = isExecuteBlock(sql);
    QString result;
    result.reserve(sql.size());
    Scanner sc(sql);
    qsizetype copied = 0;
    while (!sc.atEnd()) {
        const qsizetype p = sc.pos();
        if (sc.skipQuotedOrComment())
            continue;
        const QChar c = sc.at(p);
        if (block && isIdentStart(c)) {
            // The body of EXECUTE BLOCK uses ":name" for its own variables.
            if (sc.word() == QLatin1String("AS") && (p == 0 || !isIdentChar(sc.at(p - 1))))
                break;
            continue;
        }
        if (isIdentChar(c)) {
            sc.word();
            continue;
        }
        if (c == u':' && isIdentStart(sc.at(p + 1))) {
            sc.advance();
            const QString name = sc.word();
            result += QStringView(sql).mid(copied, p - copied);
            result += u'?';
            copied = sc.pos();
            qsizetype idx = out.names.indexOf(name);
            if (idx < 0) {
                idx = out.names.size();
                out.names.append(name);
            }
            out.markers.push_back(int(idx));
            continue;
        }
        sc.advance();
    }
    result += QStringView(sql).mid(copied);
    out.text = result.toUtf8();
    return out;
}

std::vector<Column> describe(Firebird::IMessageMetadata *meta, Status &status)
{
    std::vector<Column> cols;
    const unsigned n = meta->getCount(status());
    cols.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        Column c;
        c.type = meta->getType(status(), i) & ~1u;
        c.subType = meta->getSubType(status(), i);
        c.length = meta->getLength(status(), i);
        c.scale = meta->getScale(status(), i);
        c.charSet = meta->getCharSet(status(), i);
        c.offset = meta->getOffset(status(), i);
        c.nullOffset = meta->getNullOffset(status(), i);
        const char *alias = meta->getAlias(status(), i);
        c.name = QString::fromUtf8(alias ? alias : "");
        cols.push_back(std::move(c));
    }
    return cols;
}

} // namespace fbi
