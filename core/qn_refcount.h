#pragma once
// Intrusive reference counting for every object of the imaging library that
// more than one owner or thread can hold.

#include <atomic>
#include <cstdint>
#include <utility>

// Objects often derive this as a second base, so `delete this` here frees a
// pointer a few bytes into the object after the virtual destructor has found
// the whole one. GCC's inliner then reports a "non-heap" free that is not
// there; the warning is silenced for this header only.
#pragma GCC diagnostic push
#if defined (__GNUC__) && ! defined (__clang__)
 #pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

// Base of every shared imaging object. The count starts at 0; factories call
// addRef once before handing an object out, so a caller receives exactly one
// reference. The object deletes itself when the last reference is released,
// after onLastRelease has run on the releasing thread.
//
// Only the count is synchronised; the state of a derived object is guarded by
// that object's own locks.
class qn_refcount
{
public:
    qn_refcount() = default;
    virtual ~qn_refcount() = default;

    qn_refcount (const qn_refcount&) = delete;
    qn_refcount& operator= (const qn_refcount&) = delete;

    // Returns the incremented count.
    virtual int addRef() { return refCount.fetch_add (1, std::memory_order_relaxed) + 1; }

    // Returns the decremented count. At zero, calls onLastRelease and then
    // deletes the object; nobody may use the object (or the result) after that.
    virtual int release()
    {
        const int remaining = refCount.fetch_sub (1, std::memory_order_acq_rel) - 1;
        if (remaining == 0)
        {
            onLastRelease();
            delete this;
        }
        return remaining;
    }

    // Runs once, when the last reference goes, before any destructor.
    virtual void onLastRelease() {}

    // The current count, for diagnostics and tests only: it may change at once.
    int getReferenceCount() const { return refCount.load (std::memory_order_relaxed); }

private:
    std::atomic<int32_t> refCount { 0 };
};

// Releases through a possibly null pointer and clears it.
template <class T>
inline void safeRelease (T*& object)
{
    if (object != nullptr)
    {
        T* const old = object;
        object = nullptr;
        old->release();
    }
}

// The counted holder: holds one reference of its own to the object it points to.
// Storing a pointer adds a reference before the previously held object is
// released, so storing the pointer already held keeps the object alive.
template <class T>
class qn_ptr
{
public:
    qn_ptr() noexcept = default;
    qn_ptr (std::nullptr_t) noexcept {}

    // Adds a reference of its own.
    explicit qn_ptr (T* object) noexcept : ptr (object) { if (ptr != nullptr) ptr->addRef(); }

    qn_ptr (const qn_ptr& other) noexcept : qn_ptr (other.ptr) {}
    qn_ptr (qn_ptr&& other) noexcept : ptr (std::exchange (other.ptr, nullptr)) {}

    template <class U>
    qn_ptr (const qn_ptr<U>& other) noexcept : qn_ptr (static_cast<T*> (other.get())) {}

    ~qn_ptr() { reset(); }

    // Takes over a reference the caller already owns (a factory's result).
    static qn_ptr adopt (T* object) noexcept
    {
        qn_ptr p;
        p.ptr = object;
        return p;
    }

    qn_ptr& operator= (const qn_ptr& other) noexcept { assign (other.ptr); return *this; }

    qn_ptr& operator= (qn_ptr&& other) noexcept
    {
        if (this != &other)
        {
            T* const old = std::exchange (ptr, std::exchange (other.ptr, nullptr));
            if (old != nullptr)
                old->release();
        }
        return *this;
    }

    qn_ptr& operator= (std::nullptr_t) noexcept { reset(); return *this; }

    // Adds a reference to object, then releases the one held before.
    void assign (T* object) noexcept
    {
        if (object != nullptr)
            object->addRef();
        T* const old = std::exchange (ptr, object);
        if (old != nullptr)
            old->release();
    }

    // Replaces the held object by one whose reference the caller hands over.
    void attach (T* object) noexcept
    {
        T* const old = std::exchange (ptr, object);
        if (old != nullptr)
            old->release();
    }

    // Gives up the held reference to the caller without releasing it.
    [[nodiscard]] T* detach() noexcept { return std::exchange (ptr, nullptr); }

    void reset() noexcept { safeRelease (ptr); }

    T* get() const noexcept { return ptr; }
    T* operator->() const noexcept { return ptr; }
    T& operator*() const noexcept { return *ptr; }
    explicit operator bool() const noexcept { return ptr != nullptr; }

    bool operator== (const qn_ptr& other) const noexcept { return ptr == other.ptr; }
    bool operator!= (const qn_ptr& other) const noexcept { return ptr != other.ptr; }
    bool operator== (std::nullptr_t) const noexcept { return ptr == nullptr; }
    bool operator!= (std::nullptr_t) const noexcept { return ptr != nullptr; }

private:
    T* ptr = nullptr;
};

// Releases the object a holder points to, when there is one.
template <class T>
inline void safeRelease (qn_ptr<T>& holder) { holder.reset(); }

#pragma GCC diagnostic pop
