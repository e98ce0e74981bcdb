// Local Dask and CUDA Dask clients.
#include "common/pyutil.hpp"
#include "compute_engines/engine_parts.hpp"

namespace hlv::compute_engines {

namespace {

using namespace pybind11::literals;

// 0.8 of the machine's CPUs, truncated, but never a cluster without workers.
long long dask_worker_count() {
    py::object cpus = import_attr("os", "cpu_count")();
    const long long count = cpus.is_none() ? 1 : cpus.cast<long long>();
    const double share = glb("CoreDef").attr("DASK_DISTRIBUTED_CPU_UTILIZATION_MULTIPLIER").cast<double>();
    return std::max(1LL, static_cast<long long>(static_cast<double>(count) * share));
}

// The session's own cluster serves this machine only: its scheduler, workers
// and dashboard (which shows every task and the names of the user's data)
// listen on the loopback address, the dashboard on a free port so that two
// sessions on one machine do not clash.
constexpr const char* cluster_host = "127.0.0.1";

py::object dask_session(Args&) {
    py::object client_cls = import_attr("dask.distributed", "Client");
    py::object client = client_cls("n_workers"_a = dask_worker_count(), "host"_a = cluster_host,
                                   "dashboard_address"_a = std::string(cluster_host) + ":0");
    glb("DaskHelper").attr("_singleton_client") = client;
    return client;
}

py::object rapids_dask_session(Args&) {
    py::object cluster_cls = import_attr("dask_cuda", "LocalCUDACluster");
    py::object client_cls = import_attr("dask.distributed", "Client");
    py::object client = client_cls(cluster_cls());
    glb("RapidsDaskHelper").attr("_singleton_client") = client;
    return client;
}

// The session-helper call shape that EngineHelper relies on; a Dask client
// takes no settings and keeps no job description.
void add_session_calls(ClassBuilder& c, Impl create) {
    c.attr("_singleton_client", py::none());
    c.attr("_executing_in_user_session", py::bool_(true));
    c.static_method(session_call("DaskClient"),
                    std::move(create));
    c.static_method(Fn("update_dist_engine_job_description").arg("desc", "str").returns("None"),
                    [](Args&) -> py::object { return py::none(); });
}

}  // namespace

void add_dask_session(ClassBuilder& c) { add_session_calls(c, dask_session); }

void add_rapids_dask_session(ClassBuilder& c) { add_session_calls(c, rapids_dask_session); }

}  // namespace hlv::compute_engines
