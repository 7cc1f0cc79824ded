#include "platform/dataset/QuickFilter.h"

#include "platform/dataset/MemTable.h"

QString TQuickFilter::foldAscii(QString text)
{
    for (QChar &c : text)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 'a' + 'A');
    return text;
}

bool TQuickFilter::accepts(MemTable &table, const QStringList &fieldNames) const
{
    bool accept = true;
    for (const QString &name : fieldNames) {
        const MemField field = table.fieldByName(name); // a column without its field is an error
        if (field.name() == QLatin1String("STATUS"))
            continue;
        accept = foldAscii(field.asString()).contains(fWanted);
        if (accept)
            break;
    }
    return accept;
}
