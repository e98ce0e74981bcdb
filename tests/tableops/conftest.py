import sys

import pytest

from fakes.tableops_gpu import make_gpu_module


@pytest.fixture
def runner():
    from halvoracore.tableops import TableopsC

    return TableopsC()


@pytest.fixture
def make_step():
    """A Step of any type with the given parameters, past the per-type rules."""
    from halvoracore.steps import Step, StepParam

    def make(step_type, **params):
        step = Step()
        step.step_type = step_type
        step.step_params = {StepParam[key]: value for key, value in params.items()}
        return step

    return make


@pytest.fixture
def gpu(monkeypatch):
    """The cudf and dask_cudf doubles, importable by name; returns both modules."""
    modules = {name: make_gpu_module(name) for name in ("cudf", "dask_cudf")}
    for name, module in modules.items():
        monkeypatch.setitem(sys.modules, name, module)
    return modules


# Per module, not per session: a later module of another folder in the same
# worker must meet Dask's own scheduler, whatever ran before it.
@pytest.fixture(autouse=True, scope="module")
def _dask_synchronous():
    import dask

    with dask.config.set(scheduler="synchronous"):
        yield


@pytest.fixture(scope="module")
def dask_client():
    """Two worker processes of one thread each on 127.0.0.1, the default
    scheduler for the module: functions and data reach them by pickle."""
    import dask
    import distributed

    with distributed.LocalCluster(processes=True, n_workers=2, threads_per_worker=1, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        with dask.config.set(scheduler=client):
            yield client
