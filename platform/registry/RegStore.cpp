#include "platform/registry/RegStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace regstore
{

namespace
{

const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kHeader4 = QStringLiteral("REGEDIT4");
const char *const kRootNames[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
                                  "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

// Larger files are not settings; refusing them keeps a stray path from eating memory.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
// The registry's own limit of key levels; it also bounds the recursion over a tree read from a file.
constexpr qsizetype kMaxDepth = 512;
// The exporter breaks hex data once a line reaches this many characters.
constexpr int kHexLineChars = 77;

int g_lockTimeoutMs = 30000;
std::atomic<quint64> g_writeCount{0};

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

bool nameFitsLine(const QString &name)
{
    return !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n')) && !name.contains(QChar(0));
}

QByteArray utf16le(const QString &text)
{
    QByteArray out((text.size() + 1) * 2, '\0');
    qToLittleEndian<char16_t>(text.utf16(), text.size(), out.data());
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
        if (parts.size() - 1 > kMaxDepth) {
            issue(lineNo(), QStringLiteral("the key path is deeper than %1 levels").arg(kMaxDepth));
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
            QByteArray wide = utf16le(fromWindows1252(bytes));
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

// ---------------------------------------------------------------------------------------------
// Files

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

bool isAccessErrno(int e)
{
    return e == EACCES || e == EPERM || e == EROFS || e == ENOTDIR;
}

[[noreturn]] void fail(const QString &what, const QString &path, int e)
{
    const QString msg = QStringLiteral("%1 \"%2\": %3").arg(what, path, errnoText(e));
    if (isAccessErrno(e))
        throw RegAccessError(msg);
    throw RegStoreError(msg);
}

QString resolvedPath(const QString &path)
{
    // Replace the file a link points to, not the link itself.
    const QFileInfo fi(path);
    if (!fi.isSymLink())
        return fi.absoluteFilePath();
    const QString canonical = fi.canonicalFilePath();
    return canonical.isEmpty() ? fi.symLinkTarget() : canonical;
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

int makeFolders(const QString &dir)
{
    const QByteArray p = QFile::encodeName(dir);
    if (::mkdir(p.constData(), 0777) == 0)
        return 0;
    if (errno == EEXIST) {
        struct stat st;
        if (::stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return 0;
        return ENOTDIR;
    }
    if (errno != ENOENT)
        return errno;
    const QString parent = QFileInfo(dir).absolutePath();
    if (parent == dir)
        return ENOENT;
    if (const int e = makeFolders(parent))
        return e;
    if (::mkdir(p.constData(), 0777) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

// Waits for the flock with short sleeps, so a lock held for too long becomes an error and not a hang.
void acquire(int fd, int op, const QString &lockPath)
{
    QElapsedTimer timer;
    timer.start();
    int sleepUs = 200;
    for (;;) {
        if (::flock(fd, op | LOCK_NB) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            fail(QStringLiteral("Cannot lock"), lockPath, errno);
        if (timer.elapsed() >= g_lockTimeoutMs)
            throw RegStoreError(
                QStringLiteral("The settings file \"%1\" stayed locked by another process for %2 ms")
                    .arg(lockPath.chopped(5))
                    .arg(g_lockTimeoutMs));
        std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
        sleepUs = std::min(sleepUs * 2, 10000);
    }
}

std::optional<QByteArray> readWhole(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    Fd f(::open(p.constData(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail(QStringLiteral("Cannot read the settings file"), path, errno);
    }
    struct stat st;
    if (::fstat(f.fd, &st) != 0)
        fail(QStringLiteral("Cannot read the settings file"), path, errno);
    if (!S_ISREG(st.st_mode))
        throw RegStoreError(QStringLiteral("The settings file \"%1\" is not a regular file").arg(path));
    if (st.st_size > kMaxFileSize)
        throw RegStoreError(QStringLiteral("The settings file \"%1\" is too large").arg(path));
    QByteArray out;
    out.reserve(qsizetype(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot read the settings file"), path, errno);
        }
        if (n == 0)
            break;
        out.append(buf, n);
        if (out.size() > kMaxFileSize)
            throw RegStoreError(QStringLiteral("The settings file \"%1\" is too large").arg(path));
    }
    return out;
}

mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint v = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(v);
            }
        }
    }
    return 022;
}

// Temporary file in the same folder, flushed, renamed over the target, folder flushed.
void replaceFile(const QString &path, const QByteArray &content)
{
    const QString dir = folderOf(path);
    QByteArray tmpl = QFile::encodeName(dir + QStringLiteral("/.") + QFileInfo(path).fileName() +
                                        QStringLiteral(".XXXXXX"));
    Fd f(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (f.fd < 0)
        fail(QStringLiteral("Cannot create a temporary file in"), dir, errno);
    struct Unlinker {
        const char *name;
        bool armed = true;
        ~Unlinker()
        {
            if (armed)
                ::unlink(name);
        }
    } unlinker{tmpl.constData()};

    struct stat old;
    const QByteArray target = QFile::encodeName(path);
    if (::stat(target.constData(), &old) == 0) {
        ::fchmod(f.fd, old.st_mode & 07777);
        if (::geteuid() == 0)
            (void)::fchown(f.fd, old.st_uid, old.st_gid);
    } else {
        ::fchmod(f.fd, 0666 & ~currentUmask());
    }

    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(f.fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot write the settings file"), path, errno);
        }
        done += n;
    }
    if (::fsync(f.fd) != 0)
        fail(QStringLiteral("Cannot flush the settings file"), path, errno);
    const int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0)
        fail(QStringLiteral("Cannot write the settings file"), path, errno);
    if (::rename(tmpl.constData(), target.constData()) != 0)
        fail(QStringLiteral("Cannot replace the settings file"), path, errno);
    unlinker.armed = false;

    Fd d(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0 && ::fsync(d.fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        fail(QStringLiteral("Cannot flush the folder"), dir, errno);
}

bool mayAccess(const QString &path, int mode)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0;
}

// A file whose permissions give no one write access is read-only, for the superuser as well:
// an administrator marks a settings file read-only to keep it as it is.
bool isReadOnlyFile(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return (st.st_mode & 0222) == 0 || !mayAccess(path, W_OK);
}

// Temporary files of writers that died between creating and renaming them. Only called under the
// exclusive lock, so no living writer of this file has one.
void removeStaleTemporaries(const QString &path)
{
    const QString prefix = QLatin1Char('.') + QFileInfo(path).fileName() + QLatin1Char('.');
    const QDir dir(folderOf(path));
    for (const QString &name :
         dir.entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        // mkostemp's six letters and digits, nothing else.
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
            continue;
        const QStringView tail = QStringView(name).sliced(prefix.size());
        if (!std::all_of(tail.begin(), tail.end(),
                         [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }))
            continue;
        struct stat st;
        const QByteArray full = QFile::encodeName(dir.filePath(name));
        if (::lstat(full.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(full.constData());
    }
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

RegSkippedLinesError::RegSkippedLinesError(const QString &file, const RegParseIssue &first)
    : RegFormatError(file, first.line, first.reason,
                     QStringLiteral("The settings file \"%1\" was not changed: its line %2 (%3) cannot be "
                                    "read (%4), and writing the file would lose it.")
                         .arg(file)
                         .arg(first.line)
                         .arg(first.text.trimmed().left(80), first.reason))
{
}

QString regUpcase(const QString &name)
{
    QString out = name;
    char16_t *p = reinterpret_cast<char16_t *>(out.data());
    const qsizetype n = out.size();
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
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uchar(data[i]);
    return v;
}

// ---------------------------------------------------------------------------------------------

RegKey::RegKey(const QString &name) : fName(name), fUpper(regUpcase(name)) {}

qsizetype RegKey::valueIndex(const QString &upper) const
{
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
    if (parts.size() - 1 > kMaxDepth)
        throw RegStoreError(QStringLiteral("Key path deeper than %1 levels").arg(kMaxDepth));
    bool any = false;
    bool made = false;
    RegKey *key = fTop.createSubkey(root, &made);
    any |= made;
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
    if (parts.isEmpty())
        return fTop.removeSubkey(rootName(last));
    RegKey *parent = find(parts.join(QLatin1Char('\\')));
    return parent && parent->removeSubkey(last);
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

// ---------------------------------------------------------------------------------------------

RegStore::RegStore(const QString &filePath) : fPath(filePath) {}

void RegStore::setLockTimeout(int ms)
{
    g_lockTimeoutMs = ms;
}

int RegStore::lockTimeout()
{
    return g_lockTimeoutMs;
}

namespace
{
// The file's keys; throws RegFormatError when the file cannot be read at all.
RegParseResult readable(const QByteArray &bytes, const QString &path)
{
    RegParseResult r = parseRegText(bytes);
    if (!r.readable)
        throw RegFormatError(path, r.issues.first().line, r.issues.first().reason);
    return r;
}
} // namespace

RegTree RegStore::load(QList<RegParseIssue> *skipped) const
{
    const QString path = resolvedPath(fPath);
    // Writers replace the file by rename, so a reader that cannot take the lock still sees a whole file.
    Fd lock(::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDONLY | O_CLOEXEC));
    if (lock.fd >= 0)
        acquire(lock.fd, LOCK_SH, path + QStringLiteral(".lock"));
    const std::optional<QByteArray> bytes = readWhole(path);
    if (!bytes)
        return RegTree();
    RegParseResult r = readable(*bytes, path);
    if (skipped)
        *skipped = r.issues;
    return std::move(r.tree);
}

void RegStore::update(const std::function<bool(RegTree &)> &change)
{
    const QString path = resolvedPath(fPath);
    const QString dir = folderOf(path);
    if (const int e = makeFolders(dir))
        fail(QStringLiteral("Cannot create the folder"), dir, e);
    const QString lockName = path + QStringLiteral(".lock");
    Fd lock(::open(QFile::encodeName(lockName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (lock.fd < 0)
        fail(QStringLiteral("Cannot open the lock file"), lockName, errno);
    acquire(lock.fd, LOCK_EX, lockName);
    if (isReadOnlyFile(path))
        throw RegAccessError(QStringLiteral("The settings file \"%1\" is read-only").arg(path));

    const std::optional<QByteArray> bytes = readWhole(path);
    RegTree tree;
    if (bytes) {
        RegParseResult r = readable(*bytes, path);
        if (!r.issues.isEmpty())
            throw RegSkippedLinesError(path, r.issues.first());
        tree = std::move(r.tree);
    }
    if (!change(tree))
        return;
    replaceFile(path, formatRegText(tree));
    ++g_writeCount;
    removeStaleTemporaries(path);
}

quint64 RegStore::writeCount()
{
    return g_writeCount.load();
}

bool RegStore::canWrite(bool createFolder) const
{
    const QString path = resolvedPath(fPath);
    QString dir = folderOf(path);
    if (createFolder && makeFolders(dir) != 0)
        return false;
    // A folder that does not exist yet is writable when its nearest existing parent is.
    while (!QFileInfo::exists(dir)) {
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            return false;
        dir = parent;
    }
    if (!QFileInfo(dir).isDir() || !mayAccess(dir, W_OK | X_OK))
        return false;
    if (QFileInfo::exists(path) && (!mayAccess(path, R_OK) || isReadOnlyFile(path)))
        return false;
    const QString lockName = path + QStringLiteral(".lock");
    if (QFileInfo::exists(lockName) && !mayAccess(lockName, R_OK | W_OK))
        return false;
    return true;
}

} // namespace regstore
