#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

// Locks of the shared application state that remember a holder which ended abnormally.
//
// A guard released while an exception unwinds through it marks its lock poisoned, and the mark
// stays for the rest of the run. Every later holder is told (`poisoned()`) and gives its own
// answer; nobody repairs the mark. The value is still reachable, so a holder may decide to use it.
//
//     auto account = state.signed_in.read();
//     if (account.poisoned())
//         return AppError::invalid("Sign in to continue");
//     return *account;
namespace vensilor::core {

namespace detail {

class PoisonFlag {
public:
    bool is_set() const { return m_poisoned.load(std::memory_order_acquire); }
    void set() { m_poisoned.store(true, std::memory_order_release); }

private:
    std::atomic<bool> m_poisoned{false};
};

// Marks the flag when the guard that holds it is released by unwinding.
class UnwindWatch {
public:
    explicit UnwindWatch(PoisonFlag& flag)
        : m_flag(flag)
        , m_exceptions(std::uncaught_exceptions())
    {
    }
    UnwindWatch(UnwindWatch const&) = delete;
    UnwindWatch& operator=(UnwindWatch const&) = delete;
    ~UnwindWatch()
    {
        if (std::uncaught_exceptions() > m_exceptions)
            m_flag.set();
    }

private:
    PoisonFlag& m_flag;
    int m_exceptions;
};

} // namespace detail

// One holder at a time.
template <typename T>
class Mutex {
public:
    class Guard {
    public:
        Guard(Guard const&) = delete;
        Guard& operator=(Guard const&) = delete;

        // Whether the lock was already poisoned when this guard took it.
        bool poisoned() const { return m_poisoned; }
        T& operator*() { return m_owner.m_value; }
        T* operator->() { return &m_owner.m_value; }

    private:
        friend class Mutex;
        explicit Guard(Mutex& owner)
            : m_owner(owner)
            , m_lock(owner.m_mutex)
            , m_poisoned(owner.m_flag.is_set())
            , m_watch(owner.m_flag)
        {
        }

        Mutex& m_owner;
        std::unique_lock<std::mutex> m_lock;
        bool m_poisoned;
        detail::UnwindWatch m_watch; // last: runs before the unlock
    };

    template <typename... Args>
    explicit Mutex(Args&&... args)
        : m_value(std::forward<Args>(args)...)
    {
    }
    Mutex(Mutex const&) = delete;
    Mutex& operator=(Mutex const&) = delete;

    Guard lock() { return Guard(*this); }
    bool is_poisoned() const { return m_flag.is_set(); }

private:
    std::mutex m_mutex;
    detail::PoisonFlag m_flag;
    T m_value;
};

// Many readers or one writer.
template <typename T>
class RwLock {
public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard const&) = delete;
        ReadGuard& operator=(ReadGuard const&) = delete;

        bool poisoned() const { return m_poisoned; }
        T const& operator*() const { return m_owner.m_value; }
        T const* operator->() const { return &m_owner.m_value; }

    private:
        friend class RwLock;
        explicit ReadGuard(RwLock& owner)
            : m_owner(owner)
            , m_lock(owner.m_mutex)
            , m_poisoned(owner.m_flag.is_set())
            , m_watch(owner.m_flag)
        {
        }

        RwLock& m_owner;
        std::shared_lock<std::shared_mutex> m_lock;
        bool m_poisoned;
        detail::UnwindWatch m_watch;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard const&) = delete;
        WriteGuard& operator=(WriteGuard const&) = delete;

        bool poisoned() const { return m_poisoned; }
        T& operator*() { return m_owner.m_value; }
        T* operator->() { return &m_owner.m_value; }

    private:
        friend class RwLock;
        explicit WriteGuard(RwLock& owner)
            : m_owner(owner)
            , m_lock(owner.m_mutex)
            , m_poisoned(owner.m_flag.is_set())
            , m_watch(owner.m_flag)
        {
        }

        RwLock& m_owner;
        std::unique_lock<std::shared_mutex> m_lock;
        bool m_poisoned;
        detail::UnwindWatch m_watch;
    };

    template <typename... Args>
    explicit RwLock(Args&&... args)
        : m_value(std::forward<Args>(args)...)
    {
    }
    RwLock(RwLock const&) = delete;
    RwLock& operator=(RwLock const&) = delete;

    ReadGuard read() { return ReadGuard(*this); }
    WriteGuard write() { return WriteGuard(*this); }
    bool is_poisoned() const { return m_flag.is_set(); }

private:
    std::shared_mutex m_mutex;
    detail::PoisonFlag m_flag;
    T m_value;
};

} // namespace vensilor::core
