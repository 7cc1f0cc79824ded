#pragma once
// What the drop-down box and its drop-down window share inside the controls library.
#include "services/uUtils.h"

#include <QEvent>
#include <QString>

namespace zocombo
{

/// Identifiers are whole numbers kept in 32 bits; anything else reads as 0.
inline int idOf(const QString &text)
{
    return static_cast<qint32>(TextToInt(text, 0));
}

/// A character typed into the list and handed on to the box's edit.
class TypedCharEvent : public QEvent
{
public:
    static QEvent::Type type()
    {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    explicit TypedCharEvent(QChar ch) : QEvent(type()), fChar(ch) {}
    QChar fChar;
};

} // namespace zocombo
