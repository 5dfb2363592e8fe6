// A lock and a condition to wait on under it, for threads of one process. On Windows they are the
// system's slim reader/writer lock and condition variables, which Wine keeps in the process; the
// runtime's std::mutex and std::condition_variable wait on semaphores there, a round trip to Wine's
// server for every wait and every wake. Elsewhere they are the standard ones.
#pragma once
#ifdef _WIN32
#include <windows.h>

#include <mutex>

class CSlimLock {
public:
    CSlimLock() = default;
    CSlimLock(const CSlimLock&) = delete;
    CSlimLock& operator=(const CSlimLock&) = delete;
    void lock() { AcquireSRWLockExclusive(&m_lock); }
    void unlock() { ReleaseSRWLockExclusive(&m_lock); }

private:
    friend class CSlimCondition;
    SRWLOCK m_lock = SRWLOCK_INIT;
};

class CSlimCondition {
public:
    CSlimCondition() = default;
    CSlimCondition(const CSlimCondition&) = delete;
    CSlimCondition& operator=(const CSlimCondition&) = delete;
    template <class Ready>
    void wait(std::unique_lock<CSlimLock>& hold, Ready ready) {
        while (!ready()) SleepConditionVariableSRW(&m_condition, &hold.mutex()->m_lock, INFINITE, 0);
    }
    void notify_one() { WakeConditionVariable(&m_condition); }
    void notify_all() { WakeAllConditionVariable(&m_condition); }

private:
    CONDITION_VARIABLE m_condition = CONDITION_VARIABLE_INIT;
};
#else
#include <condition_variable>
#include <mutex>

typedef std::mutex CSlimLock;
typedef std::condition_variable CSlimCondition;
#endif
