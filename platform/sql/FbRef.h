#pragma once
// Ownership of Firebird OO-API references.
#include <utility>

/// Holds one reference to a Firebird interface (attachment, transaction, statement, result set,
/// blob, metadata, builder) and releases it once, when the holder goes. Movable, not copyable.
///
/// A successful commit, rollback, close, free or detach releases the interface itself; the
/// caller then says so with ended(), so that nothing is released twice. When such a call fails
/// (it throws), the reference is still held and released by the destructor.
template <typename T> class FbRef
{
public:
    FbRef() = default;
    /// Takes over a reference the caller owns (a new interface returned by an API call).
    explicit FbRef(T *p) : fP(p) {}
    ~FbRef() { reset(); }
    FbRef(const FbRef &) = delete;
    FbRef &operator=(const FbRef &) = delete;
    FbRef(FbRef &&o) noexcept : fP(std::exchange(o.fP, nullptr)) {}
    FbRef &operator=(FbRef &&o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.fP, nullptr));
        return *this;
    }

    /// A second reference to an interface someone else holds.
    static FbRef shared(T *p)
    {
        if (p)
            p->addRef();
        return FbRef(p);
    }

    T *get() const { return fP; }
    T *operator->() const { return fP; }
    explicit operator bool() const { return fP != nullptr; }

    /// Releases the held reference (if any) and holds `p` instead.
    void reset(T *p = nullptr)
    {
        T *old = std::exchange(fP, p);
        if (old)
            old->release();
    }
    /// The interface released itself (a successful commit, rollback, close, free or detach):
    /// forget it without releasing.
    void ended() { fP = nullptr; }

private:
    T *fP = nullptr;
};
