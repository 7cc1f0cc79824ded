// The settings file reader and writer: whatever the reader makes of a file, written back and read
// again, gives the same keys and values, and what the writer writes reads without an issue and
// writes back to the same bytes.
#include "platform/registry/RegText.h"

#include "fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

using namespace regstore;

namespace
{

QString valueText(const RegValue &v)
{
    return QStringLiteral("%1 type %2 data %3")
        .arg(fuzz::shown(v.name))
        .arg(v.type)
        .arg(QString::fromLatin1(v.data.toHex(',')));
}

void compareKeys(const RegKey &a, const RegKey &b, const QString &path)
{
    FUZZ_CHECK(a.name() == b.name(), "a key changed its name",
               path + QStringLiteral(": ") + fuzz::shown(a.name()) + QStringLiteral(" became ") +
                   fuzz::shown(b.name()));
    FUZZ_CHECK(a.values().size() == b.values().size(), "a key's values changed in number", path);
    for (qsizetype i = 0; i < a.values().size(); ++i) {
        const RegValue &va = a.values().at(i);
        const RegValue &vb = b.values().at(i);
        FUZZ_CHECK(va.name == vb.name && va.sameAs(vb), "a value changed",
                   path + QStringLiteral(": ") + valueText(va) + QStringLiteral(" became ") + valueText(vb));
    }
    FUZZ_CHECK(a.subkeys().size() == b.subkeys().size(), "a key's subkeys changed in number", path);
    for (size_t i = 0; i < a.subkeys().size(); ++i)
        compareKeys(a.subkeys().at(i), b.subkeys().at(i),
                    path + QLatin1Char('\\') + a.subkeys().at(i).name());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const RegParseResult first = parseRegText(bytes);
    if (!first.readable)
        return 0;
    const QByteArray written = formatRegText(first.tree);
    const RegParseResult second = parseRegText(written);
    FUZZ_CHECK(second.readable, "the written file has no readable header",
               QString::fromUtf8(written.left(200)));
    if (!second.issues.isEmpty()) {
        const RegParseIssue &i = second.issues.first();
        fuzz::fail("the written file has a line the reader drops",
                   QStringLiteral("line %1 (%2): %3").arg(i.line).arg(i.reason, fuzz::shown(i.text)));
    }
    compareKeys(first.tree.top(), second.tree.top(), QString());
    FUZZ_CHECK(formatRegText(second.tree) == written, "writing the tree read back gives other bytes");
    return 0;
}
