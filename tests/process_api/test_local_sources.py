"""A handle bound to a worker loads only what the worker reads: a source of
this machine is refused before anything changes, and the way there is to
upload the file and load it from the worker's disk."""
import os
import threading

import pandas as pd
import pytest

LOCAL = "^A file on this machine cannot be loaded into a worker process: upload it with the Worker's upload_files"
IN_MEMORY = "^A data frame held in memory cannot be loaded into a worker process: save it to a file, upload it"


@pytest.fixture
def sources(csv_path, tmp_path):
    from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf

    return {
        "csv": ({"conn_type": "LOCAL_FILE", "file_path": csv_path}, LOCAL),
        "csv conf": (LocalFileConnConf(file_path=csv_path), LOCAL),
        "worksheet file": ({"conn_type": "LOCAL_FILE", "file_path": str(tmp_path / "sales.hlv")}, LOCAL),
        "frame": (InMemoryConnConf(df=pd.read_csv(csv_path)), IN_MEMORY),
    }


@pytest.mark.parametrize("kind", ["csv", "csv conf", "worksheet file", "frame"])
def test_a_source_of_this_machine_is_refused_before_anything_changes(make_proc, worker, no_heartbeat, sources, kind):
    conf, refusal = sources[kind]
    proc = make_proc()
    processes, threads = dict(worker.processes), threading.active_count()
    with pytest.raises(ValueError, match=refusal + ".* load it with conn_type WORKER_FILE[.]$"):
        proc.load(conf)
    assert proc.alive is False and no_heartbeat == []
    assert proc.sheetmgr.node_socket is None and proc.sheetmgr.sheetdoc.step_list == []
    assert worker.processes == processes and threading.active_count() == threads
    if not isinstance(conf, dict):
        assert getattr(conf, "sample_size_app", None) is None


def test_the_file_uploaded_to_the_worker_loads_from_there(make_proc, api, node, worker, csv_path, no_heartbeat):
    folder, name = os.path.split(csv_path)
    api.upload_files([csv_path], "/data", node=node, client_path_to_cut=folder, skip_unmodified_files=False)
    worker.wait_idle()  # the worker stores the last parts after it has answered the close
    (uploaded,) = [path for path in worker.files if path.endswith(name)]
    proc = make_proc()
    proc.load({"conn_type": "WORKER_FILE", "file_path": uploaded})
    assert proc.alive is True and no_heartbeat == [proc]
    assert proc.get_df_copy().equals(pd.read_csv(csv_path))
