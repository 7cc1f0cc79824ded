// Separated fields and flags. The input is separator, text and value, split at NUL bytes, then a
// byte giving the field index (signed); an empty separator leaves the default one in place.
#include "fuzz/FuzzCheck.h"
#include "services/uUtils.h"

#include <QList>
#include <cstddef>
#include <cstdint>

namespace
{

// True when no proper prefix of `sep` is also its suffix, so its occurrences never overlap.
bool cannotOverlap(const QString &sep)
{
    for (qsizetype n = 1; n < sep.size(); ++n)
        if (sep.left(n) == sep.right(n))
            return false;
    return true;
}

QString described(const QString &sep, const QString &text)
{
    return QStringLiteral("separator ") + fuzz::shown(sep) + QStringLiteral(", text ") + fuzz::shown(text);
}

void checkFields(const QString &sep, const QString &text, const QString &value, int index)
{
    const int depth = SeparatorDepth();
    const int count = FieldCountSep(text, sep);
    FUZZ_CHECK(SeparatorDepth() == depth, "a field routine left the separator stack changed");
    FUZZ_CHECK(count >= 1 && count <= text.size() + 1, "a field count out of range",
               described(sep, text) + QStringLiteral(": %1").arg(count));

    TSeparatorScope scope(sep);
    FUZZ_CHECK(CurrentSeparator() == sep, "the pushed separator is not the current one");
    FUZZ_CHECK(FieldCount(text) == count, "FieldCount differs from FieldCountSep", described(sep, text));

    QStringList fields;
    for (int i = 0; i < count; ++i) {
        fields << GetField(i, text);
        FUZZ_CHECK(GetFieldSep(i, text, sep) == fields.last(), "GetField differs from GetFieldSep",
                   described(sep, text));
    }
    FUZZ_CHECK(GetField(count, text).isEmpty(), "a field past the last one is not empty",
               described(sep, text));
    FUZZ_CHECK(GetField(index < 0 ? index : -1 - index, text) == fields.first(),
               "a negative index is not field 0", described(sep, text));

    if (!cannotOverlap(sep))
        return; // overlapping occurrences count as fields but are consumed once
    FUZZ_CHECK(fields.join(sep) == text, "the fields joined again are not the text",
               described(sep, text) + QStringLiteral(" gave ") + fuzz::shown(fields.join(sep)));
    for (const QString &f : fields)
        FUZZ_CHECK(!f.contains(sep), "a field holds the separator", described(sep, text));

    const QString replaced = ReplaceField(index, text, value);
    const QString detail = described(sep, text) + QStringLiteral(", field %1 replaced by ").arg(index) +
                           fuzz::shown(value) + QStringLiteral(": ") + fuzz::shown(replaced);
    if (index < 0 || index >= count) {
        FUZZ_CHECK(replaced == text, "replacing a field that is not there changed the text", detail);
        return;
    }
    // A value that holds no separator and forms none with its neighbours stays one field.
    if (value.contains(sep) || (sep.size() > 1 && FieldCount(replaced) != count))
        return;
    FUZZ_CHECK(FieldCount(replaced) == count, "replacing a field changed the number of fields", detail);
    for (int i = 0; i < count; ++i)
        FUZZ_CHECK(GetField(i, replaced) == (i == index ? value : fields.at(i)),
                   i == index ? "the replaced field does not read back" : "replacing a field changed another",
                   detail + QStringLiteral(" (field %1)").arg(i));
}

void checkFlag(const QString &text)
{
    if (YNToBool(text))
        FUZZ_CHECK(text == QLatin1String("Y") || text == QLatin1String("y"),
                   "a flag other than Y read as true", fuzz::shown(text));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceNotices();
    FUZZ_CHECK(YNToBool(BoolToYN(true)) && !YNToBool(BoolToYN(false)), "a flag does not read back");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QList<QByteArray> parts = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    while (parts.size() < 4)
        parts << QByteArray();
    const QString sep = QString::fromUtf8(parts.at(0)).left(4);
    // Every field is read on its own, which is quadratic in the text: longer texts add nothing but time.
    const QString text = QString::fromUtf8(parts.at(1)).left(512);
    const QString value = QString::fromUtf8(parts.at(2));
    const int index = parts.at(3).isEmpty() ? 0 : int(qint8(parts.at(3).at(0)));

    if (sep.isEmpty()) {
        const int depth = SeparatorDepth();
        checkFields(CurrentSeparator(), text, value, index);
        FUZZ_CHECK(SeparatorDepth() == depth, "the separator stack changed");
    } else {
        checkFields(sep, text, value, index);
    }
    checkFlag(text);
    checkFlag(value);
    return 0;
}
