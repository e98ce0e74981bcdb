// Holds a Python lock (threading.Lock or RLock) for a scope.
#pragma once
#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

class HeldLock {
public:
    // With a time-out in seconds, a lock not obtained in time raises
    // TimeoutError without a message; a negative time-out waits for ever.
    explicit HeldLock(py::object lock, double timeout = -1);
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock();

private:
    py::object lock_;
};

}  // namespace hlv
