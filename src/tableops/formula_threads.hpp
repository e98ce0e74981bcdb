// The helper threads of the fused evaluator.  Starting threads for every
// run costs more than a million rows of arithmetic, so they are started once
// and wait for work; a process made by fork starts its own.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace hlv::tableops::fused {

class ThreadPool {
public:
    // The pool of this process.
    static ThreadPool& shared();

    // Runs `work` on the calling thread and on `helpers` pool threads at
    // once, and returns when every one of them has returned.  While another
    // run holds the pool, `work` runs on the calling thread alone.
    void run(int helpers, const std::function<void()>& work);

private:
    explicit ThreadPool(pid_t pid) : pid_(pid) {}
    void serve();

    const pid_t pid_;
    std::mutex busy_;  // one run at a time
    std::mutex m_;
    std::condition_variable wake_, done_;
    const std::function<void()>* job_ = nullptr;
    std::uint64_t generation_ = 0;
    int wanted_ = 0;   // helpers still to take the job
    int running_ = 0;  // helpers that took it and have not finished
    int threads_ = 0;
};

}  // namespace hlv::tableops::fused
