/*
 * Loads a supplier list and gives it an identity: name, line count and the SHA-256 of its exact
 * bytes. The built-in list is read leniently as Latin-1. A file goes through `fromBytes`, which
 * checks it whole and throws a `SupplierListError` naming the first line that breaks the format.
 * `fromFile` adds the read checks and records the path and modification time. `forRun` takes the
 * option path first, then the setting, then the built-in list.
 */
#include "app/SupplierList.h"

#include "app/InputFile.h"
#include "services/uVQ32Reg.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace cleanse
{

const QString SupplierList::kBuiltInName = QStringLiteral("built in");
const QString SupplierList::kResource = QStringLiteral(":/SLISTCSV");

namespace
{

// Each line must have five fields, which means exactly four commas.
constexpr int kFields = 5;

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString byteName(unsigned char c)
{
    // Pads to two uppercase hex digits, so 9 gives "0x09" and 255 gives "0xFF".
    return QStringLiteral("0x") + QString::number(uint(c), 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

} // namespace

QString SupplierListIdentity::describe() const
{
    return QStringLiteral("the supplier list %1 (%2 lines, SHA-256 %3)").arg(name).arg(lines).arg(sha256);
}

SupplierList SupplierList::builtIn(const QString &resource)
{
    QFile res(resource);
    if (!res.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Resource %1 not found").arg(QStringLiteral("SLISTCSV")).toStdString());
    const QByteArray bytes = res.readAll();
    // The compiled-in list is read as it always was: every line, as Latin-1 text.
    static const QRegularExpression eol(QStringLiteral("\r\n|\r|\n"));
    SupplierList list;
    list.fLines = QString::fromLatin1(bytes).split(eol);
    // Drops the one empty entry a final line end leaves, so "a\nb\n" gives two lines; blank lines
    // elsewhere stay.
    if (!list.fLines.isEmpty() && list.fLines.last().isEmpty())
        list.fLines.removeLast();
    list.fIdentity = {kBuiltInName, int(list.fLines.size()), sha256Hex(bytes)};
    return list;
}

SupplierList SupplierList::fromBytes(const QByteArray &bytes, const QString &name)
{
    // A line of 0 means the whole file, and the message then carries no line number.
    const auto refuse = [&name](int line, const QString &what) {
        return SupplierListError(
            QStringLiteral("The supplier list %1 was not used, so nothing was looked up or changed: %2")
                .arg(name, line > 0 ? QStringLiteral("line %1 %2").arg(line).arg(what) : what)
                .toStdString());
    };
    if (bytes.isEmpty())
        throw refuse(0, QStringLiteral("the file is empty."));
    // UTF-8 and both UTF-16 byte-order marks are refused outright.
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        throw refuse(1, QStringLiteral("starts with a byte-order mark; the list is plain 7-bit text "
                                       "without one."));

    SupplierList list;
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    int lineNo = 0;
    while (start < size) {
        ++lineNo;
        qsizetype end = start;
        while (end < size && bytes.at(end) != '\n' && bytes.at(end) != '\r')
            ++end;
        const QByteArray line = bytes.mid(start, end - start);
        // A CR is accepted only when an LF follows it; the CR is then skipped along with the LF.
        if (end < size && bytes.at(end) == '\r') {
            if (end + 1 >= size || bytes.at(end + 1) != '\n')
                throw refuse(lineNo, QStringLiteral("ends with a carriage return that no line feed follows; "
                                                    "lines end with CR LF or LF."));
            ++end;
        }
        // Moves past the line end. A final line end therefore starts no new line, so "a\n" counts
        // as one line, not a trailing blank one.
        start = end + 1;
        // Any byte of 0x80 or above, and any control character including tab, is refused, with its
        // 1-based position.
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line.at(i));
            if (c >= 0x80)
                throw refuse(lineNo,
                             QStringLiteral("holds the byte %1 at position %2, which is not 7-bit text.")
                                 .arg(byteName(c))
                                 .arg(i + 1));
            if (c < 0x20 || c == 0x7f)
                throw refuse(lineNo, QStringLiteral("holds the control character %1 at position %2.")
                                         .arg(byteName(c))
                                         .arg(i + 1));
        }
        if (line.trimmed().isEmpty())
            throw refuse(lineNo, QStringLiteral("is blank; every line names one supplier in five fields "
                                                "separated by commas."));
        // Fields are counted by commas alone, so "1,A,B,C,D" has 5. A comma inside a value changes
        // the count and is refused.
        const qsizetype fields = line.count(',') + 1;
        if (fields != kFields)
            throw refuse(
                lineNo,
                QStringLiteral("has %1 field(s) where the list has five, separated by commas.").arg(fields));
        list.fLines << QString::fromLatin1(line);
    }
    // Each loop pass either added a line or threw, so `lineNo` is the line count.
    list.fIdentity = {name, lineNo, sha256Hex(bytes)};
    return list;
}

SupplierList SupplierList::fromFile(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    // The path is checked, including against the size limit, before opening. Either failure yields
    // the same message with its own reason.
    const QString notAFile = notAnInputFile(path, kMaxSupplierListBytes);
    if (!notAFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw SupplierListError(
            QStringLiteral("The supplier list %1 was not used, so nothing was looked up or changed: it "
                           "cannot be read: %2.")
                .arg(shown, notAFile.isEmpty() ? file.errorString() : notAFile)
                .toStdString());
    const QByteArray bytes = file.readAll();
    // `readAll` gives no failure of its own, so the device's error is checked afterwards.
    if (file.error() != QFileDevice::NoError)
        throw SupplierListError(
            QStringLiteral("The supplier list %1 was not used, so nothing was looked up or changed: it "
                           "cannot be read: %2.")
                .arg(shown, file.errorString())
                .toStdString());
    // The identity takes only the file name, while `fPath` takes the absolute path; a non-empty
    // `fPath` makes `isBuiltIn` false.
    SupplierList list = fromBytes(bytes, QFileInfo(path).fileName());
    list.fPath = QFileInfo(path).absoluteFilePath();
    list.fModified = QFileInfo(path).lastModified();
    return list;
}

QString SupplierList::settingFile()
{
    TVQ32Reg reg;
    return reg.ReadString(QStringLiteral("Cleanse"), QStringLiteral("SupplierListFile"), QString()).trimmed();
}

SupplierList SupplierList::forRun(const QString &optionPath)
{
    if (!optionPath.isEmpty())
        return fromFile(optionPath);
    const QString setting = settingFile();
    // An empty or whitespace-only setting falls back to the built-in list.
    return setting.isEmpty() ? builtIn() : fromFile(setting);
}

QString SupplierList::caption() const
{
    // The built-in list has no file date, so its caption shows the line count only.
    if (isBuiltIn())
        return QStringLiteral("built in, %1 lines").arg(fIdentity.lines);
    return QStringLiteral("%1 of %2, %3 lines")
        .arg(fIdentity.name, fModified.date().toString(Qt::ISODate))
        .arg(fIdentity.lines);
}

} // namespace cleanse
