"""The worker's worksheet answers: load, run steps, Excel import, profile.

Each process of the fake worker keeps one worksheet (the loaded frame and
the current one, in `sheets` by process number) and applies steps with the
library's own step runner, so a run "on the worker" gives the frame the same
steps give here.

What a test may set on the worker: `step_reply_faults`, a list of what goes
wrong with the next run-steps answers, one entry an answer, after the steps
have run: "lost" (the connection is cut, no answer) or "bare" (the answer
has no footer).
"""
import csv
import io
import os
import tempfile

from .worker_wire import NO_BODY, frame, handles, response_json, result_footer


def _sheet(worker):
    sheets = worker.__dict__.setdefault("sheets", {})
    return sheets.setdefault(worker.process, {"original": None, "df": None, "steps": []})


def _read_csv(path):
    """A CSV file read whole as the library reads one."""
    from halvoracore.disk_file import LocalFile
    from halvoracore.sampling import SamplingSettings

    return LocalFile().load_csv(path, SamplingSettings(sampling_method="ALL"), encoding="utf-8")


def _read(worker, conn_conf):
    """The frame a load names: a file on the worker's disk, else one of this machine."""
    path = conn_conf.get("file_path")
    if path not in worker.files:
        return _read_csv(path)
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, "load.csv")
        with open(copy, "wb") as out:
            out.write(worker.files[path][0])
        return _read_csv(copy)


def frame_csv(df):
    """The frame as the CSV body of a reply, every text quoted: unquoted, a lone
    CR inside a text ends its row, and a one-column frame's text of blanks
    alone is a blank line that the reader skips."""
    return df.to_csv(index=False, quoting=csv.QUOTE_NONNUMERIC)


def _df_reply(df, footer):
    meta = {"DF_WORKER_ROWS": len(df), "DF_TOTAL_ROWS": str(len(df)), "DF_TOTAL_ROWS_IS_ESTIMATED": "False"}
    return [frame(frame_csv(df), {**footer, "CUSTOM_RESPONSE_DICT": {"DF_META": meta}})]


@handles("Load")
def _load(worker, request):
    sheet = _sheet(worker)
    try:
        df = _read(worker, request["conn_conf"])
    except Exception as e:  # the worker answers every failure as a result
        return [frame(NO_BODY, result_footer("error", f"Could not load: {e}"))]
    sheet.update(original=df, df=df.copy(), steps=[])
    return _df_reply(df, result_footer())


def worker_side(step):
    """The step as the worker's own runner takes it: the right side of a join is
    read from its connection here and joined as a frame in memory."""
    from halvoracore.steps import Step, StepParam, StepType
    from halvoracore.wire_base import InMemoryConnConf

    if step.step_type != StepType.JOIN:
        return step
    conf = step.step_params[StepParam.CONN_CONF]
    if isinstance(conf, InMemoryConnConf):
        return step
    path = conf["file_path"] if isinstance(conf, dict) else conf.file_path
    params = {**step.step_params, StepParam.CONN_CONF: InMemoryConnConf(df=_read_csv(path))}
    return Step(step.step_type, params)


@handles("RunSteps")
def _run_steps(worker, request):
    from halvoracore.steps import Step
    from halvoracore.tableops import TableopsC

    sheet = _sheet(worker)
    if request["reset_steps"]:
        sheet.update(df=sheet["original"].copy(), steps=[])
    runner = TableopsC()
    # Numbered as the worksheet's steps are, so the user finds the one that failed.
    for position, step_dict in enumerate(request["step_dict_list"], start=len(sheet["steps"]) + 1):
        try:
            step = Step.create_from_dict(step_dict)
            sheet["df"] = runner.run_step(sheet["df"], worker_side(step))
        except Exception as e:
            kind = step_dict.get("step_type") if isinstance(step_dict, dict) else None
            msg = f"Step {position} ({kind}) failed: {type(e).__name__}: {e}"
            return [frame(NO_BODY, result_footer("error", msg))]
        sheet["steps"].append(step)
    faults = getattr(worker, "step_reply_faults", [])
    fault = faults.pop(0) if faults else None
    if fault == "lost":
        return None
    if fault == "bare":
        return [NO_BODY]
    return [frame(NO_BODY, result_footer("success", f"Ran {len(request['step_dict_list'])} step(s)"))]


@handles("XLImport")
def _xl_import(worker, request):
    """The recipe of an uploaded workbook: the texts of column A of its first sheet."""
    import openpyxl

    path = "~/excel_cache/" + request["file_name"]
    if path not in worker.files:
        return [frame(response_json("XLImport"), result_footer("error", f"No workbook {request['file_name']}"))]
    book = openpyxl.load_workbook(io.BytesIO(worker.files[path][0]), read_only=True)
    lines = [row[0] for row in book.worksheets[0].iter_rows(values_only=True) if row and row[0] is not None]
    return [frame(response_json("XLImport", dp_content="\n".join(lines), dp_err_warning=""), result_footer())]


@handles("ProfileSheetdoc")
def _profile(worker, request):
    worker.profiles = getattr(worker, "profiles", []) + [request]
    return [frame(NO_BODY, result_footer("success", f"Profile {request['profile_uuid']} ready"))]
