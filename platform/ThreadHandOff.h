#pragma once

// Hand-offs between threads that ThreadSanitizer cannot see on its own.
//
// Qt's event queues, QThread::wait and its semaphores synchronise with
// atomics and futexes inside Qt, which is not built with ThreadSanitizer: a
// functor queued to another thread's object, or an object used again after
// its thread was waited for, looks to it like an unsynchronised access. The
// calls below tell it what Qt guarantees. Without ThreadSanitizer they are
// compiled to nothing.

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VELORIN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELORIN_TSAN 1
#endif
#endif

#ifdef VELORIN_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace handoff
{

// What this thread wrote before is seen by a thread that calls `acquired`
// with the same `key` afterwards.
inline void released(const void* key)
{
#ifdef VELORIN_TSAN
    __tsan_release(const_cast<void*>(key));
#else
    (void)key;
#endif
}

inline void acquired(const void* key)
{
#ifdef VELORIN_TSAN
    __tsan_acquire(const_cast<void*>(key));
#else
    (void)key;
#endif
}

// A functor carried to another thread, e.g. by
// QMetaObject::invokeMethod(pObject, handoff::carried(fn), Qt::QueuedConnection):
// what its captures hold, written by the sending thread, is seen by the
// thread that calls it. The key is the functor's own place, released once it
// is made there (the queue's event holds it from then on unchanged).
template <typename Fn> class Carried
{
public:
    explicit Carried(Fn fn) : m_fn(std::move(fn)) { released(this); }
    Carried(Carried&& rOther) : m_fn(std::move(rOther.m_fn)) { released(this); }
    Carried(const Carried& rOther) : m_fn(rOther.m_fn) { released(this); }
    Carried& operator=(const Carried&) = delete;
    Carried& operator=(Carried&&) = delete;
    ~Carried() = default;

    void operator()()
    {
        acquired(this);
        m_fn();
    }

private:
    Fn m_fn;
};

template <typename Fn> Carried<Fn> carried(Fn fn)
{
    return Carried<Fn>(std::move(fn));
}

} // namespace handoff
