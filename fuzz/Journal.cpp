// The undo journal reader up to the database: any bytes. It never fails, and a journal it
// accepts is one that can be undone: a header of a known version, integer keys, every row
// recorded before the change whole and with what the cleanse left in it. A refused journal
// carries no records.
#include "app/JournalReader.h"
#include "fuzz/FuzzCheck.h"

#include <QRegularExpression>
#include <cstddef>
#include <cstdint>

namespace
{

bool isKey(const QString &text)
{
    static const QRegularExpression key(QStringLiteral("^-?[0-9]{1,18}$"));
    return key.match(text).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceNotices();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const cleanse::ParsedJournal j = cleanse::readJournal(bytes);
    if (!j.problem.isEmpty()) {
        FUZZ_CHECK(j.before.isEmpty() && j.deleted.isEmpty() && j.after.isEmpty(),
                   "a refused journal with records", j.problem);
        return 0;
    }
    FUZZ_CHECK(j.version == 1 || j.version == 2, "a journal accepted without a header of a known version",
               QString::number(j.version));
    for (const cleanse::JournalRecord &b : j.before) {
        FUZZ_CHECK(isKey(b.key), "a before row accepted with a key that is no integer", b.key);
        FUZZ_CHECK(j.after.contains({b.table, b.key}), "a before row accepted without its after row",
                   b.table + u' ' + b.key);
    }
    for (const cleanse::JournalRecord &d : j.deleted)
        FUZZ_CHECK(isKey(d.key), "a deleted row accepted with a supplier that is no integer", d.key);
    for (auto it = j.after.cbegin(); it != j.after.cend(); ++it)
        FUZZ_CHECK(isKey(it.key().key) && (it.value().isObject() || it.value().isNull()),
                   "an after row accepted with a key that is no integer or a value that is no row",
                   it.key().key);
    return 0;
}
