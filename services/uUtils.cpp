#include "services/uUtils.h"

#include <memory>

namespace
{

// Created by InitialiseUtils, or on first use by code that runs before it (tests, tools).
std::unique_ptr<QStringList> g_separators;

QStringList &separators()
{
    if (!g_separators)
        g_separators = std::make_unique<QStringList>();
    return *g_separators;
}

const QString kDefaultSeparator = QStringLiteral("@");

} // namespace

// ---------------------------------------------------------------------------------------------
// Separator stack and fields
// ---------------------------------------------------------------------------------------------

void PushSeparator(const QString &separator)
{
    separators().append(separator);
}

void PopSeparator()
{
    QStringList &stack = separators();
    if (stack.isEmpty())
        throw EListError(QStringLiteral("List index out of bounds (-1)"));
    stack.removeLast();
}

QString CurrentSeparator()
{
    const QStringList &stack = separators();
    return stack.isEmpty() ? kDefaultSeparator : stack.last();
}

int SeparatorDepth()
{
    return int(separators().size());
}

TSeparatorScope::~TSeparatorScope()
{
    try {
        PopSeparator();
    } catch (const EListError &) {
        // Someone inside the scope popped more than it pushed; nothing left to restore.
    }
}

namespace
{

int countFields(const QString &text, const QString &sep)
{
    if (sep.size() == 1)
        return int(text.count(sep.at(0))) + 1;
    // Every position counts, so overlapping occurrences of a longer separator count twice.
    int count = 1;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype at = text.indexOf(sep, from);
        if (at < 0)
            break;
        ++count;
        from = at + 1;
    }
    return count;
}

// Position of field `index` in `text` after consuming `index` separators from the left
// (a missing occurrence leaves the position where it is).
qsizetype fieldStart(int index, const QString &text, const QString &sep)
{
    qsizetype pos = 0;
    for (int i = 0; i < index; ++i) {
        const qsizetype at = text.indexOf(sep, pos);
        if (at >= 0)
            pos = at + sep.size();
    }
    return pos;
}

QString fieldAt(qsizetype pos, const QString &text, const QString &sep)
{
    const qsizetype at = text.indexOf(sep, pos);
    return at >= 0 ? text.mid(pos, at - pos) : text.mid(pos);
}

} // namespace

int FieldCount(const QString &text)
{
    return countFields(text, CurrentSeparator());
}

QString GetField(int index, const QString &text)
{
    const QString sep = CurrentSeparator();
    if (index >= countFields(text, sep))
        return QString();
    return fieldAt(fieldStart(index, text, sep), text, sep);
}

QString ReplaceField(int index, const QString &text, const QString &value)
{
    const QString sep = CurrentSeparator();
    const int count = countFields(text, sep);
    QString result;
    result.reserve(text.size() + value.size());
    qsizetype pos = 0;
    for (int i = 0; i < count; ++i) {
        // Walks the fields in the same order GetField(i) would find them.
        const qsizetype at = text.indexOf(sep, pos);
        const QString piece = at >= 0 ? text.mid(pos, at - pos) : text.mid(pos);
        if (at >= 0)
            pos = at + sep.size();
        if (i > 0)
            result += sep;
        result += (i == index) ? value : piece;
    }
    return result;
}

QString GetFieldSep(int index, const QString &text, const QString &separator)
{
    TSeparatorScope scope(separator);
    return GetField(index, text);
}

int FieldCountSep(const QString &text, const QString &separator)
{
    TSeparatorScope scope(separator);
    return FieldCount(text);
}

// ---------------------------------------------------------------------------------------------
// Flags and integers
// ---------------------------------------------------------------------------------------------

QString BoolToYN(bool flag)
{
    return flag ? QStringLiteral("Y") : QStringLiteral("N");
}

bool YNToBool(const QString &text)
{
    return text.toUpper() == QLatin1String("Y");
}

qint64 BoolToInt(bool flag)
{
    return flag ? 1 : 0;
}

QString IntToText(qint64 value)
{
    return QString::number(value);
}

qint64 TextToInt(const QString &text, qint64 def)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    return ok ? v : def;
}
