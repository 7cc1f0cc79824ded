#include "platform/registry/RegText.h"

#include <QStringDecoder>
#include <algorithm>

namespace regstore
{

namespace
{

const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kHeader4 = QStringLiteral("REGEDIT4");
// The exporter breaks hex data once a line reaches this many characters.
constexpr int kHexLineChars = 77;

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

void skipBlanks(const QString &s, qsizetype &pos)
{
    while (pos < s.size() && isBlank(s[pos]))
        ++pos;
}

// Only blanks or a ";" comment may follow a value or a key line.
bool restIsComment(const QString &s, qsizetype pos)
{
    skipBlanks(s, pos);
    return pos == s.size() || s[pos] == QLatin1Char(';');
}

// Reads a quoted text starting at s[pos] == '"'; only \\ and \" are escapes, as regedit reads them.
bool readQuoted(const QString &s, qsizetype &pos, QString &out)
{
    out.clear();
    ++pos;
    qsizetype run = pos; // start of the characters not yet copied
    while (pos < s.size()) {
        const QChar c = s[pos];
        if (c == QLatin1Char('\\') && pos + 1 < s.size() &&
            (s[pos + 1] == QLatin1Char('\\') || s[pos + 1] == QLatin1Char('"'))) {
            out += QStringView(s).mid(run, pos - run);
            out += s[pos + 1];
            pos += 2;
            run = pos;
        } else if (c == QLatin1Char('"')) {
            out += QStringView(s).mid(run, pos - run);
            ++pos;
            return true;
        } else {
            ++pos;
        }
    }
    return false;
}

QString quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// ---------------------------------------------------------------------------------------------
// Import

struct DecodedText {
    QStringList lines;
    QList<RegParseIssue> bad; // lines that could not be decoded (read as empty) or were cut off
};

QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << text.mid(start, i - start);
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

QList<QByteArrayView> splitByteLines(QByteArrayView bytes)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines << bytes.sliced(start, i - start);
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < bytes.size())
        lines << bytes.sliced(start);
    return lines;
}

// The bytes 0x80 to 0x9F of Windows-1252; the rest of the code page is Latin-1. The five bytes
// the code page leaves undefined map to the control character of the same number, as Windows does.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString fromWindows1252(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t *p = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes[i]);
        p[i] = b >= 0x80 && b < 0xa0 ? kCp1252High[b - 0x80] : char16_t(b);
    }
    return out;
}

bool isUtf8(QByteArrayView bytes, QString *text)
{
    QStringDecoder dec(QStringDecoder::Utf8);
    *text = dec(bytes);
    return !dec.hasError();
}

// Replaces each surrogate that is not half of a pair with U+FFFD; true when there was one.
bool replaceUnpairedSurrogates(QString &line)
{
    bool replaced = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            line[i] = QChar::ReplacementCharacter;
            replaced = true;
        }
    }
    return replaced;
}

// UTF-16LE after its byte-order mark; otherwise 8-bit text. A REGEDIT4 file is in the store
// machines' ANSI code page, Windows-1252. The store writes its own files in UTF-8 without a mark,
// so in an unmarked file a line that is valid UTF-8 is read as UTF-8 and any other line in the
// ANSI code page, as the registry editor reads it. After a UTF-8 mark a line that is not UTF-8
// cannot be read.
DecodedText decode(const QByteArray &bytes)
{
    DecodedText out;
    if (bytes.startsWith("\xff\xfe")) {
        const QByteArray body = bytes.mid(2);
        QStringDecoder dec(QStringDecoder::Utf16LE);
        const QString text = dec(QByteArrayView(body.constData(), body.size() & ~qsizetype(1)));
        out.lines = splitLines(text);
        // Qt's decoder passes an unpaired surrogate through; as UTF-8 it would be written as '?'.
        for (qsizetype i = 0; i < out.lines.size(); ++i) {
            if (replaceUnpairedSurrogates(out.lines[i]))
                out.bad.append(
                    {int(i) + 1, QStringLiteral("the UTF-16 text is cut off or damaged"), out.lines[i]});
        }
        if (dec.hasError() || (body.size() & 1))
            out.bad.append({std::max<int>(1, int(out.lines.size())),
                            QStringLiteral("the UTF-16 text is cut off or damaged"),
                            out.lines.isEmpty() ? QString() : out.lines.last()});
        return out;
    }
    const bool utf8Mark = bytes.startsWith("\xef\xbb\xbf");
    const QByteArrayView body = QByteArrayView(bytes).sliced(utf8Mark ? 3 : 0);
    qsizetype firstBreak = 0;
    while (firstBreak < body.size() && body[firstBreak] != '\r' && body[firstBreak] != '\n')
        ++firstBreak;
    const bool ansi = !utf8Mark && body.first(firstBreak).trimmed() == "REGEDIT4";
    if (ansi) {
        out.lines = splitLines(fromWindows1252(body));
        return out;
    }
    QString text;
    if (isUtf8(body, &text)) {
        out.lines = splitLines(text);
        return out;
    }
    const QList<QByteArrayView> raw = splitByteLines(body);
    out.lines.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QString line;
        if (!isUtf8(raw[i], &line)) {
            if (utf8Mark) {
                out.bad.append(
                    {int(i) + 1, QStringLiteral("the line is not valid UTF-8"), fromWindows1252(raw[i])});
                line.clear();
            } else {
                line = fromWindows1252(raw[i]);
            }
        }
        out.lines << line;
    }
    return out;
}

class Importer
{
public:
    Importer(const QStringList &lines, RegParseResult &result) : fLines(lines), fResult(result) {}

    void run()
    {
        if (fLines.isEmpty()) {
            fResult.readable = false;
            issue(1, QStringLiteral("the file is empty; it must start with \"%1\"").arg(kHeader5));
            return;
        }
        const QString header = fLines[0].trimmed();
        if (header != kHeader5 && header != kHeader4) {
            fResult.readable = false;
            issue(1, QStringLiteral("the first line is not \"%1\"").arg(kHeader5));
            return;
        }
        fUnicodeHex = header == kHeader5;
        for (fIndex = 1; fIndex < fLines.size(); ++fIndex)
            line(fLines[fIndex]);
    }

private:
    enum class KeyState { None, Ignored, Open };

    void issue(int line, const QString &reason)
    {
        fResult.issues.append({line, reason, fLines.value(line - 1)});
    }
    int lineNo() const { return int(fIndex) + 1; }

    void line(const QString &s)
    {
        if (s.contains(QChar(0))) {
            issue(lineNo(), QStringLiteral("the line holds a NUL character"));
            return;
        }
        qsizetype pos = 0;
        skipBlanks(s, pos);
        if (pos == s.size())
            return;
        const QChar c = s[pos];
        if (c == QLatin1Char(';') || c == QLatin1Char('#'))
            return;
        if (c == QLatin1Char('['))
            keyLine(s, pos);
        else if (c == QLatin1Char('@') || c == QLatin1Char('"'))
            valueLine(s, pos);
        else
            issue(lineNo(), QStringLiteral("not a key, a value or a comment"));
    }

    void keyLine(const QString &s, qsizetype pos)
    {
        fState = KeyState::Ignored;
        fKey = nullptr;
        const qsizetype close = s.lastIndexOf(QLatin1Char(']'));
        if (close < pos) {
            issue(lineNo(), QStringLiteral("the key name has no closing \"]\""));
            return;
        }
        if (!restIsComment(s, close + 1)) {
            issue(lineNo(), QStringLiteral("text after the key name"));
            return;
        }
        QString path = s.mid(pos + 1, close - pos - 1);
        const bool remove = path.startsWith(QLatin1Char('-'));
        if (remove)
            path.remove(0, 1);
        if (path.isEmpty() || isBlank(path[0])) {
            issue(lineNo(), QStringLiteral("the key name must follow \"[\" directly"));
            return;
        }
        QStringList parts = path.split(QLatin1Char('\\'));
        while (parts.size() > 1 && parts.back().isEmpty())
            parts.removeLast();
        if (RegTree::rootName(parts[0]).isEmpty()) {
            issue(lineNo(), QStringLiteral("unknown root key \"%1\"").arg(parts[0]));
            return;
        }
        if (parts.size() - 1 > kMaxKeyDepth) {
            issue(lineNo(), QStringLiteral("the key path is deeper than %1 levels").arg(kMaxKeyDepth));
            return;
        }
        if (parts.contains(QString())) {
            issue(lineNo(), QStringLiteral("empty key name in \"%1\"").arg(path));
            return;
        }
        const QString full = parts.join(QLatin1Char('\\'));
        if (remove) {
            fResult.tree.remove(full);
            fState = KeyState::None;
            return;
        }
        fKey = fResult.tree.create(full);
        fState = KeyState::Open;
    }

    void valueLine(const QString &s, qsizetype pos)
    {
        QString name;
        if (s[pos] == QLatin1Char('@')) {
            ++pos;
        } else if (!readQuoted(s, pos, name)) {
            issue(lineNo(), QStringLiteral("the value name has no closing quote"));
            return;
        }
        skipBlanks(s, pos);
        if (pos == s.size() || s[pos] != QLatin1Char('=')) {
            issue(lineNo(), QStringLiteral("\"=\" expected after the value name"));
            return;
        }
        ++pos;
        skipBlanks(s, pos);

        const int startLine = lineNo();
        std::optional<RegValue> value;
        bool remove = false;
        if (pos < s.size() && s[pos] == QLatin1Char('-')) {
            if (!restIsComment(s, pos + 1)) {
                issue(startLine, QStringLiteral("text after \"-\""));
                return;
            }
            remove = true;
        } else if (pos < s.size() && s[pos] == QLatin1Char('"')) {
            QString text;
            if (!readQuoted(s, pos, text)) {
                issue(startLine, QStringLiteral("the string has no closing quote"));
                return;
            }
            if (!restIsComment(s, pos)) {
                issue(startLine, QStringLiteral("text after the string"));
                return;
            }
            value = RegValue::fromString(name, text);
        } else if (s.mid(pos, 6) == QLatin1String("dword:")) {
            pos += 6;
            const qsizetype digits0 = pos;
            quint32 v = 0;
            while (pos < s.size() && hexDigit(s[pos]) >= 0) {
                v = (v << 4) | quint32(hexDigit(s[pos]));
                ++pos;
            }
            const qsizetype n = pos - digits0;
            if (n < 1 || n > 8 || !restIsComment(s, pos)) {
                issue(startLine, QStringLiteral("a dword takes 1 to 8 hexadecimal digits"));
                return;
            }
            value = RegValue::fromDWord(name, v);
        } else if (s.mid(pos, 4) == QLatin1String("hex:") || s.mid(pos, 4) == QLatin1String("hex(")) {
            quint32 type = regtype::Binary;
            if (s[pos + 3] == QLatin1Char('(')) {
                pos += 4;
                const qsizetype digits0 = pos;
                type = 0;
                while (pos < s.size() && hexDigit(s[pos]) >= 0) {
                    type = (type << 4) | quint32(hexDigit(s[pos]));
                    ++pos;
                }
                const qsizetype n = pos - digits0;
                if (n < 1 || n > 8 || s.mid(pos, 2) != QLatin1String("):")) {
                    issue(startLine,
                          QStringLiteral("a type tag is \"hex(\" 1 to 8 hexadecimal digits \"):\""));
                    return;
                }
                pos += 2;
            } else {
                pos += 4;
            }
            QByteArray bytes;
            if (!hexBytes(s, pos, bytes))
                return;
            value = hexValue(name, type, bytes);
        } else {
            issue(startLine, QStringLiteral("unknown kind of value data"));
            return;
        }

        if (fState == KeyState::None) {
            issue(startLine, QStringLiteral("a value outside any key"));
            return;
        }
        if (fState == KeyState::Ignored) {
            issue(startLine, QStringLiteral("a value of a key that was not read"));
            return;
        }
        if (remove)
            fKey->removeValue(name);
        else
            fKey->setValue(*value);
    }

    // Bytes "xx,xx,..." with ",\" continuing on the next line; advances fIndex over continuations.
    bool hexBytes(QString s, qsizetype pos, QByteArray &out)
    {
        skipBlanks(s, pos);
        if (pos == s.size() || s[pos] == QLatin1Char(';'))
            return true;
        for (;;) {
            int v = 0;
            int n = 0;
            while (pos < s.size() && hexDigit(s[pos]) >= 0) {
                // Digits past the second are only counted: the byte is refused, and a long run
                // would overflow the value.
                if (n < 2)
                    v = v * 16 + hexDigit(s[pos]);
                ++pos;
                ++n;
            }
            if (n < 1 || n > 2) {
                issue(lineNo(), n ? QStringLiteral("a byte is more than two hexadecimal digits")
                                  : QStringLiteral("a hexadecimal byte expected"));
                return false;
            }
            out.append(char(v));
            skipBlanks(s, pos);
            if (pos == s.size() || s[pos] == QLatin1Char(';'))
                return true;
            if (s[pos] != QLatin1Char(',')) {
                issue(lineNo(), s[pos] == QLatin1Char('\\')
                                    ? QStringLiteral("a continuation \"\\\" must follow a comma")
                                    : QStringLiteral("\",\" expected between bytes"));
                return false;
            }
            ++pos;
            skipBlanks(s, pos);
            if (pos == s.size() || s[pos] == QLatin1Char(';'))
                return true;
            if (s[pos] == QLatin1Char('\\')) {
                ++pos;
                skipBlanks(s, pos);
                if (pos != s.size()) {
                    issue(lineNo(), QStringLiteral("text after the continuation \"\\\""));
                    return false;
                }
                if (fIndex + 1 >= fLines.size()) {
                    issue(lineNo(), QStringLiteral("the data continues past the end of the file"));
                    return false;
                }
                ++fIndex;
                s = fLines[fIndex];
                pos = 0;
                skipBlanks(s, pos);
                if (pos == s.size()) {
                    issue(lineNo(), QStringLiteral("the continued data is missing"));
                    return false;
                }
            }
        }
    }

    RegValue hexValue(const QString &name, quint32 type, QByteArray bytes) const
    {
        const bool text = type == regtype::ExpandString || type == regtype::MultiString;
        if (text && !fUnicodeHex) {
            // REGEDIT4 keeps these strings as 8-bit text.
            QByteArray wide = RegValue::fromString(QString(), fromWindows1252(bytes)).data;
            wide.chop(2);
            bytes = wide;
        }
        if (text && !bytes.isEmpty() && !(bytes.size() >= 2 && bytes.endsWith(QByteArray(2, '\0'))))
            bytes.append(QByteArray(2, '\0'));
        return RegValue::fromBinary(name, bytes, type);
    }

    const QStringList &fLines;
    RegParseResult &fResult;
    qsizetype fIndex = 0;
    bool fUnicodeHex = true;
    KeyState fState = KeyState::None;
    RegKey *fKey = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Export

bool writesAsString(const RegValue &v)
{
    if (v.type != regtype::String)
        return false;
    const QString text = v.text();
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) &&
           RegValue::fromString(QString(), text).data == v.data;
}

void exportValue(QString &out, const RegValue &v)
{
    QString line = v.name.isEmpty() ? QStringLiteral("@=") : quoted(v.name) + QLatin1Char('=');
    if (writesAsString(v)) {
        out += line + quoted(v.text()) + QStringLiteral("\r\n");
        return;
    }
    if (v.isDWord()) {
        out += line + QStringLiteral("dword:%1\r\n").arg(v.dword(), 8, 16, QLatin1Char('0'));
        return;
    }
    line +=
        v.type == regtype::Binary ? QStringLiteral("hex:") : QStringLiteral("hex(%1):").arg(v.type, 0, 16);
    int lineLen = int(line.size());
    for (qsizetype i = 0; i < v.data.size(); ++i) {
        line += QStringLiteral("%1").arg(uchar(v.data[i]), 2, 16, QLatin1Char('0'));
        if (i + 1 == v.data.size())
            break;
        line += QLatin1Char(',');
        lineLen += 3;
        if (lineLen >= kHexLineChars) {
            line += QStringLiteral("\\\r\n  ");
            lineLen = 2;
        }
    }
    out += line + QStringLiteral("\r\n");
}

void exportKey(QString &out, const RegKey &key, const QString &path)
{
    // A key with subkeys and no values is implied by its subkeys, as on import.
    if (!key.values().isEmpty() || key.subkeys().empty()) {
        out += QStringLiteral("\r\n[") + path + QStringLiteral("]\r\n");
        for (const RegValue &v : key.values())
            exportValue(out, v);
    }
    for (const RegKey &sub : key.subkeys())
        exportKey(out, sub, path + QLatin1Char('\\') + sub.name());
}

} // namespace

// ---------------------------------------------------------------------------------------------

RegSkippedLinesError::RegSkippedLinesError(const QString &file, const RegParseIssue &first)
    : RegFormatError(file, first.line, first.reason,
                     QStringLiteral("The settings file \"%1\" was not changed: its line %2 (%3) cannot be "
                                    "read (%4), and writing the file would lose it.")
                         .arg(file)
                         .arg(first.line)
                         .arg(first.text.trimmed().left(80), first.reason))
{
}

// ---------------------------------------------------------------------------------------------

RegParseResult parseRegText(const QByteArray &bytes)
{
    RegParseResult result;
    const DecodedText text = decode(bytes);
    Importer(text.lines, result).run();
    if (!text.bad.isEmpty()) {
        result.issues += text.bad;
        std::stable_sort(result.issues.begin(), result.issues.end(),
                         [](const RegParseIssue &a, const RegParseIssue &b) { return a.line < b.line; });
    }
    return result;
}

RegTree parseRegFile(const QByteArray &bytes, const QString &fileName)
{
    RegParseResult r = parseRegText(bytes);
    if (!r.issues.isEmpty())
        throw RegFormatError(fileName, r.issues.first().line, r.issues.first().reason);
    return std::move(r.tree);
}

QByteArray formatRegText(const RegTree &tree)
{
    QString out = kHeader5 + QStringLiteral("\r\n");
    for (const RegKey &root : tree.top().subkeys())
        exportKey(out, root, root.name());
    out += QStringLiteral("\r\n");
    return out.toUtf8();
}

} // namespace regstore
