"""The whole road through the real worker API manager and transfer manager
to the loopback worker's node service: a fresh process, a load, steps, and
a worksheet file saved to the worker and opened from it."""
import os

import pytest

from fakes import cloud_manager_stand_in
from fakes.worker_service import FakeWorker
from halvoracore.core_types import CoreDef
from halvoracore.sheetmgr import WorksheetManager
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.wire_base import WorkerFileConnConf


@pytest.fixture
def service(monkeypatch):
    from halvoracore.wire_protocol import SysCmd

    cloud_manager_stand_in.install(monkeypatch)
    fake = FakeWorker.node_service()
    monkeypatch.setattr(SysCmd, "INTERNAL_PORT_RANGE_BEGIN", fake.base_port)
    yield fake
    fake.close()


@pytest.fixture
def real_node(service):
    from halvoracore.cloud_model import CloudNode, CloudRegion

    region = CloudRegion("local", "container", "Local container", "local")
    return CloudNode(region, "i-1", None, "u-1", "w-1", "127.0.0.1", port=service.base_port)


def test_load_run_save_and_open_on_the_worker(service, real_node, frame):
    service.files["/home/ubuntu/data/sales.csv"] = (frame.to_csv(index=False).encode(), 0.0)
    m = WorksheetManager(node=real_node)
    assert m.load(WorkerFileConnConf(file_path="/home/ubuntu/data/sales.csv"), pool=False).success
    process = m.node_socket.process_id
    assert process != 0 and m.sheetdoc.df.equals(frame)
    step = Step(StepType.RENAME_COLUMN, {StepParam.FROM_COLUMN_NAME: "qty", StepParam.TO_COLUMN_NAME: "n"})
    assert m.run_step_list_on_node([step]).success
    assert list(service.sheets[process]["df"].columns) == ["name", "n", "price"]

    result = m.save_sheetdoc(WorkerFileConnConf(file_path="/home/ubuntu/projects/sales.hlv"))
    assert result.success, result.msg
    service.wait_idle()  # the worker stores the last parts after it has answered the close
    assert "/home/ubuntu/projects/sales.hlv" in service.files
    opened = WorksheetManager(node=real_node)
    result = opened.load(WorkerFileConnConf(file_path="/home/ubuntu/projects/sales.hlv"))
    assert result.success, result.msg
    assert opened.sheetdoc.df.equals(m.sheetdoc.df) and opened.sheetdoc.sheetdoc_uuid == m.sheetdoc.sheetdoc_uuid
    local = os.path.join(CoreDef.SYNC_DOWNLOAD_FOLDER_IN_LOCAL, "w-1", "projects", "sales.hlv")
    assert os.path.exists(local)

    # A later download that fails leaves the worksheet as it was, old copy or not.
    del service.files["/home/ubuntu/projects/sales.hlv"]
    doc = opened.sheetdoc
    result = opened.load_sheetdoc(WorkerFileConnConf(file_path="/home/ubuntu/projects/sales.hlv"))
    assert result.msg.startswith("Could not load Worksheet\n\nSystemError occurred: Transfer stopped with error")
    assert opened.sheetdoc is doc


def test_a_frame_loaded_on_the_worker_arrives_as_written(service, real_node):
    from numbers_as_written import assert_as_written, csv_text, edge_columns, expected_frame

    columns = edge_columns(rows=120, seed=7)
    service.files["/home/ubuntu/data/edges.csv"] = (csv_text(columns).encode(), 0.0)
    m = WorksheetManager(node=real_node)
    assert m.load(WorkerFileConnConf(file_path="/home/ubuntu/data/edges.csv"), pool=False).success
    assert_as_written(m.sheetdoc.df, expected_frame(columns))
