#pragma once
// Event handlers for the ZO controls.
#include <QByteArray>
#include <functional>
#include <type_traits>
#include <typeinfo>

class QObject;

/// An event handler with the identity of the routine behind it, so two events
/// can be compared by routine the way a caller binds them (same member function
/// or same free function means same routine, whatever the object).
template <class... Args> class TZOEvent
{
public:
    TZOEvent() = default;
    /// A handler without identity: never the same routine as another.
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, TZOEvent>) TZOEvent(F fn) : fFn(std::move(fn)) {}
    /// A member function of `obj`; identified by the member function.
    template <class T>
    TZOEvent(T *obj, void (T::*method)(Args...)) : fFn([obj, method](Args... a) { (obj->*method)(a...); })
    {
        fCode = QByteArray(typeid(T).name()) + '#';
        fCode.append(reinterpret_cast<const char *>(&method), sizeof(method));
    }
    /// A free function; identified by its address.
    TZOEvent(void (*fn)(Args...)) : fFn(fn)
    {
        if (fn)
            fCode = QByteArray("fn#").append(reinterpret_cast<const char *>(&fn), sizeof(fn));
    }

    explicit operator bool() const { return bool(fFn); }
    void operator()(Args... a) const { fFn(a...); }
    /// True when both are bound and run the same routine.
    bool sameRoutine(const TZOEvent &other) const
    {
        return fFn && other.fFn && !fCode.isEmpty() && fCode == other.fCode;
    }

private:
    std::function<void(Args...)> fFn;
    QByteArray fCode;
};

/// A handler that takes only the sender.
using TZONotifyEvent = TZOEvent<QObject *>;
