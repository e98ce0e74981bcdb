"""Saving and opening worksheet files, here and on the worker."""
import io
import os
import zipfile

import pandas as pd
import pytest

from halvoracore.core_types import CoreDef
from halvoracore.sheetmgr import WorksheetManager
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf, S3ConnConf, WorkerFileConnConf

P = StepParam


def unchecked(step_type, params):
    step = Step(None, params)
    step.step_type = step_type
    return step


def rename(a, b):
    return Step(StepType.RENAME_COLUMN, {P.FROM_COLUMN_NAME: a, P.TO_COLUMN_NAME: b})


def activity(m):
    return [(e.activity_state, e.activity_text, e.activity_username) for e in m.sheetdoc.activity_log_list]


def steps_of(m):
    return [(s.step_type, {k: (vars(v) if hasattr(v, "__dict__") else v) for k, v in s.step_params.items()})
            for s in m.sheetdoc.step_list]


def test_local_round_trip(tmp_path, frame, session_home):
    csv = session_home / "sales.csv"
    frame.to_csv(csv, index=False)
    m = WorksheetManager()
    assert m.load(LocalFileConnConf(file_path=str(csv))).success
    m.run_step(rename("qty", "n"))
    path = str(tmp_path / "w" / "sales.hlv")
    result = m.save_sheetdoc(LocalFileConnConf(file_path=path))
    assert result.msg == "Completed saving Worksheet"
    assert m.sheetdoc.activity_log_list[-1].activity_text == f"Saving to LOCAL_FILE {path}"
    assert m.sheetdoc.step_list[0].step_params[P.CONN_CONF].file_path == "~/sales.csv"
    back = WorksheetManager()
    result = back.load(LocalFileConnConf(file_path=path))
    assert result.success and result.msg.startswith("Worksheet load completed in ")
    assert back.sheetdoc.df.equals(m.sheetdoc.df) and back.sheetdoc.original_df.equals(m.sheetdoc.original_df)
    assert steps_of(back) == steps_of(m)
    assert activity(back)[:-1] == activity(m)  # the opening adds its own entry
    assert back.sheetdoc.keep_original_df and back.sheetdoc.sheetdoc_uuid == m.sheetdoc.sheetdoc_uuid
    assert back.load(LocalFileConnConf(file_path=str(csv))).success  # the "~" path reads the same file again


@pytest.mark.parametrize("method, size, include, rows", [
    (None, 500, True, 4), ("top", 2, True, 2), ("TOP", 0, True, None), ("bottom", None, True, 4), (None, None, False, None),
])
def test_stored_rows(tmp_path, loaded, method, size, include, rows):
    path = str(tmp_path / "s.hlv")
    assert loaded.save_sheetdoc_to_local_path(path, method, size, include).success
    back = WorksheetManager()
    assert back.load_sheetdoc(LocalFileConnConf(file_path=path)).success
    if rows is None:
        assert back.sheetdoc.df is None and back.sheetdoc.original_df.empty and not back.sheetdoc.keep_original_df
    else:
        assert len(back.sheetdoc.df) == rows == len(back.sheetdoc.original_df)


def test_row_limit_on_opening(tmp_path, loaded):
    path = str(tmp_path / "s.hlv")
    loaded.save_sheetdoc_to_local_path(path)
    for size, rows in ((2, 2), (0, 4), (-1, 4), (None, 4)):
        back = WorksheetManager()
        back.load_sheetdoc(LocalFileConnConf(file_path=path, sample_size=size))
        assert len(back.sheetdoc.df) == rows


def test_random_sample_too_large(tmp_path, loaded):
    result = loaded.save_sheetdoc_to_local_path(str(tmp_path / "r.hlv"), "RANDOM", 50)
    assert result.error and result.msg.startswith("Could not save Worksheet\n\nValueError occurred")


def test_old_steps_are_migrated(tmp_path, loaded):
    loaded.sheetdoc.step_list.append(unchecked(StepType.NODE_RUN_SQL, {P.SQL: "select 1"} if hasattr(P, "SQL") else {}))
    path = str(tmp_path / "old.hlv")
    loaded.save_sheetdoc_to_local_path(path)
    back = WorksheetManager()
    back.load_sheetdoc(LocalFileConnConf(file_path=path))
    assert [s.step_type for s in back.sheetdoc.step_list] == [StepType.LOAD, StepType.RUN_SQL]
    assert back.sheetdoc.step_list[1].step_params == loaded.sheetdoc.step_list[1].step_params


@pytest.mark.parametrize("conf, detail", [
    (S3ConnConf(), "Loading Halvora AI worksheet from S3ConnConf is not supported yet"),
    (InMemoryConnConf(df=pd.DataFrame()), "Loading Halvora AI worksheet from InMemoryConnConf is not supported yet"),
    (WorkerFileConnConf(file_path="/home/ubuntu/a.hlv"), "AssertionError"),
    (LocalFileConnConf(file_path="/nonexistent/a.hlv"), "No such file"),
])
def test_open_failures_leave_the_worksheet(manager, conf, detail):
    doc = manager.sheetdoc
    result = manager.load_sheetdoc(conf)
    assert result.error and result.msg.startswith("Could not load Worksheet") and detail in result.msg + result.details
    assert manager.sheetdoc is doc


@pytest.mark.parametrize("document", ["{}", "[]", '[{"step_list": []}]', '"text"', "null"])
def test_a_file_that_holds_no_worksheet_is_refused_on_opening(tmp_path, loaded, document):
    from halvoracore.disk_file import SheetdocFile

    path = str(tmp_path / "w.hlv")
    SheetdocFile.save_sheetdoc_file(path, document, None, io.StringIO("a\n1\n"))
    doc = loaded.sheetdoc
    result = loaded.load_sheetdoc(LocalFileConnConf(file_path=path))
    assert result.error and result.msg.startswith("Could not load Worksheet")
    if document != "null":
        assert ("SystemError: Worksheet metadata holds no worksheet. File was saved with version:" +
                CoreDef.CORE_VERSION) in result.msg + result.details
    assert loaded.sheetdoc is doc and loaded.sheetdoc.df.equals(doc.df)


def test_save_refusals(manager):
    with pytest.raises(NotImplementedError, match="Saving worksheets to cloud locations is not supported yet"):
        manager.save_sheetdoc(S3ConnConf())
    with pytest.raises(AssertionError):
        manager.save_sheetdoc(WorkerFileConnConf(file_path="/home/ubuntu/a.hlv"))
    assert manager.sheetdoc.activity_log_list == []


def test_no_token_or_secret_is_written(tmp_path, loaded):
    secret_conf = S3ConnConf(aws_access_key_id="AKIAEXAMPLE", aws_secret_access_key="s3cr3t-key")
    loaded.sheetdoc.step_list[0].step_params[P.CONN_CONF] = secret_conf
    loaded.sheetdoc.step_list.append(unchecked(StepType.PREDICT_API, {P.PREDICT_API_TOKEN: "tok-abc123"}))
    loaded.sheetdoc.step_list.append(unchecked(StepType.PREDICT_API, {}))
    loaded.sheetdoc.step_list.append(unchecked(StepType.SAVE, {P.CONN_CONF: S3ConnConf(aws_secret_access_key="other-s3cr3t")}))
    loaded.add_comment("note")
    paths = [str(tmp_path / "a.hlv"), str(tmp_path / "b.xlsx"), str(tmp_path / "c.csv"), str(tmp_path / "d.json")]
    assert loaded.save_sheetdoc_to_local_path(paths[0]).success
    assert loaded.export_to_xl(paths[1]).success and loaded.export_to_csv(paths[2]).success
    assert loaded.export_to_json(paths[3]).success
    for path in paths:
        with open(path, "rb") as f:
            raw = f.read()
        blobs = [raw]
        if zipfile.is_zipfile(path):
            with zipfile.ZipFile(path) as z:
                blobs += [z.read(n) for n in z.namelist()]
        for secret in (b"tok-abc123", b"s3cr3t-key", b"other-s3cr3t"):
            assert all(secret not in blob for blob in blobs), (path, secret)
    assert [s.step_params.get(P.PREDICT_API_TOKEN, "absent") for s in loaded.sheetdoc.step_list[1:3]] == [None, None]
    # Only the load step's own configuration is replaced in the live worksheet.
    assert loaded.sheetdoc.step_list[3].step_params[P.CONN_CONF].aws_secret_access_key == "other-s3cr3t"


def test_home_rewrite_is_textual(loaded, session_home, tmp_path):
    load, save = (unchecked(t, {P.CONN_CONF: LocalFileConnConf(file_path=p)})
                  for t, p in ((StepType.LOAD, f"{session_home}a/x.csv"), (StepType.SAVE, "/tmp/out.csv")))
    join = unchecked(StepType.JOIN, {P.CONN_CONF: LocalFileConnConf(file_path=f"{session_home}/j.csv")})
    loaded.sheetdoc.step_list = [load, save, join]
    loaded._replace_home_dir()
    assert [s.step_params[P.CONN_CONF].file_path for s in (load, save, join)] == [
        "~a/x.csv", "/tmp/out.csv", f"{session_home}/j.csv"]


def test_worker_round_trip(loaded, api, node, worker, transfers):
    saver = WorksheetManager(loaded.sheetdoc, node=node)
    dest = WorkerFileConnConf(file_path="/home/ubuntu/projects/sales.hlv")
    result = saver.save_sheetdoc(dest)
    assert result.msg == "Worksheet successfully saved to location : /home/ubuntu/projects/sales.hlv"
    staged = os.path.join(CoreDef.SYNC_UPLOAD_FOLDER_IN_LOCAL, "w1", "projects", "sales.hlv")
    assert os.path.exists(staged) and "/home/ubuntu/projects/sales.hlv" in worker.files
    opener = WorksheetManager(node=node)
    assert opener.load(WorkerFileConnConf(file_path="/home/ubuntu/projects/sales.hlv")).success
    assert os.path.exists(os.path.join(CoreDef.SYNC_DOWNLOAD_FOLDER_IN_LOCAL, "w1", "projects", "sales.hlv"))
    assert opener.sheetdoc.df.equals(loaded.sheetdoc.df) and opener.node_socket is not None
    assert opener.sheetdoc.step_list == [] or opener.sheetdoc.step_list[0].step_type == StepType.LOAD


def test_failed_download_never_opens_an_old_copy(loaded, api, node, worker, transfers):
    saver = WorksheetManager(loaded.sheetdoc, node=node)
    saver.save_sheetdoc(WorkerFileConnConf(file_path="/home/ubuntu/s.hlv"))
    opener = WorksheetManager(node=node)
    assert opener.load_sheetdoc(WorkerFileConnConf(file_path="/home/ubuntu/s.hlv")).success
    transfers.fail = "worker disk gone"
    doc = opener.sheetdoc
    result = opener.load_sheetdoc(WorkerFileConnConf(file_path="/home/ubuntu/s.hlv"))
    assert result.error and result.msg.startswith("Could not load Worksheet")
    assert "Transfer stopped with error" in result.msg and "worker disk gone" in result.msg
    assert opener.sheetdoc is doc


def test_failed_upload(loaded, api, node, worker, transfers):
    transfers.fail = "no space"
    saver = WorksheetManager(loaded.sheetdoc, node=node)
    result = saver.save_sheetdoc(WorkerFileConnConf(file_path="/home/ubuntu/projects/sales.hlv"))
    assert result.error and result.msg.startswith("Save to location : /home/ubuntu/projects/sales.hlv failed.")


@pytest.mark.parametrize("name, path, inside", [
    ("w1", "/home/ubuntu/../../../etc/x.hlv", None),
    ("w1", "/home/ubuntu/a/../../b.hlv", None),
    ("..", "/home/ubuntu/a.hlv", None),
    ("a/b", "/home/ubuntu/a.hlv", None),
    ("", "/home/ubuntu/a.hlv", None),
    ("w1", "/data/x.hlv", ("w1", "__root__", "data", "x.hlv")),
    ("w1", "/home/ubuntu/p/./x.hlv", ("w1", "p", "x.hlv")),
])
def test_mirror_paths_stay_inside(loaded, transfers, name, path, inside):
    class Node:
        pass

    node = Node()
    node.name = name
    saver = WorksheetManager(loaded.sheetdoc, node=node)
    folder = CoreDef.SYNC_UPLOAD_FOLDER_IN_LOCAL
    before = {os.path.join(d, f) for d, _, fs in os.walk(os.path.dirname(folder)) for f in fs}
    if inside is None:
        with pytest.raises(ValueError, match="cannot be mirrored inside"):
            saver.save_sheetdoc(WorkerFileConnConf(file_path=path))
        after = {os.path.join(d, f) for d, _, fs in os.walk(os.path.dirname(folder)) for f in fs}
        assert after == before
        opener = WorksheetManager(node=node)
        result = opener.load_sheetdoc(WorkerFileConnConf(file_path=path))
        assert result.error and "cannot be mirrored inside" in result.msg
    else:
        assert saver.save_sheetdoc(WorkerFileConnConf(file_path=path)).success
        assert os.path.exists(os.path.join(folder, *inside))
