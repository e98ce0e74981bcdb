#include "tableops/formula_threads.hpp"

#include <unistd.h>

#include <atomic>
#include <thread>

namespace hlv::tableops::fused {

ThreadPool& ThreadPool::shared() {
    // No lock: a child of fork may inherit any lock held, but not the threads.
    static std::atomic<ThreadPool*> current{nullptr};
    ThreadPool* pool = current.load();
    const pid_t pid = getpid();
    if (pool && pool->pid_ == pid) return *pool;
    // A pool of another process (before a fork) is left as it is: its threads are not here.
    auto* fresh = new ThreadPool(pid);
    if (current.compare_exchange_strong(pool, fresh)) return *fresh;
    delete fresh;
    return *pool;
}

void ThreadPool::run(int helpers, const std::function<void()>& work) {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy || helpers <= 0) return work();
    for (; threads_ < helpers; ++threads_) std::thread([this] { serve(); }).detach();
    {
        std::lock_guard<std::mutex> lock(m_);
        job_ = &work;
        wanted_ = running_ = helpers;
        ++generation_;
    }
    wake_.notify_all();
    work();
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [this] { return running_ == 0; });
    job_ = nullptr;
}

void ThreadPool::serve() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        wake_.wait(lock, [&] { return generation_ != seen && wanted_ > 0; });
        seen = generation_;
        --wanted_;
        const std::function<void()>* job = job_;
        lock.unlock();
        (*job)();
        lock.lock();
        if (--running_ == 0) done_.notify_one();
    }
}

}  // namespace hlv::tableops::fused
