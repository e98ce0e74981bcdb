// halvoracore.run_tracker: points MLflow at a region's experiment service or
// at the local store, and the notebook namespace `experiments`.
#include "run_tracker/tracking.hpp"

PYBIND11_MODULE(run_tracker, m) {
    pybind11::object mgr = hlv::run_tracker::bind_tracking_mgr(m);
    hlv::run_tracker::bind_experiments(m, mgr);
}
