#pragma once
// Column, parameter and field names are looked up per row; comparing the caller's
// spelling with a stored name here builds no string and folds no case.
#include <QAnyStringView>
#include <QString>
#include <cstring>
#include <type_traits>

namespace namelookup
{

/// True when `stored` is spelt exactly like `name`. A UTF-8 name with other than ASCII
/// characters may be reported as different: callers fall back to a case-insensitive match.
inline bool sameSpelling(const QString &stored, QAnyStringView name)
{
    const qsizetype n = stored.size();
    if (n != name.size())
        return false;
    return name.visit([&stored, n](auto view) {
        using View = decltype(view);
        if constexpr (std::is_same_v<View, QStringView>) {
            return std::memcmp(stored.constData(), view.data(), size_t(n) * sizeof(QChar)) == 0;
        } else if constexpr (std::is_same_v<View, QLatin1StringView>) {
            const QChar *s = stored.constData();
            for (qsizetype i = 0; i < n; ++i)
                if (s[i].unicode() != uchar(view.data()[i]))
                    return false;
            return true;
        } else {
            return QAnyStringView::equal(stored, view);
        }
    });
}

} // namespace namelookup
