"""The recipe parser, and the Excel import through the worker."""
import openpyxl
import pytest

from halvoracore.sheetmgr import WorksheetManager
from halvoracore.steps import StepParam, StepType

Q = '"'


def parsed(text):
    steps, warnings = WorksheetManager.process_dp_commands(text)
    return [(s.step_type.value, {k.value: v for k, v in s.step_params.items()}) for s in steps], warnings


@pytest.mark.parametrize("line, steps, warnings", [
    ("Rename_Column(col[Sales], col[Revenue])",
     [("RENAME_COLUMN", {"FROM_COLUMN_NAME": "Sales", "TO_COLUMN_NAME": "Revenue"})], ""),
    ("col[Tax] = col[Revenue] * 0.2",
     [("RUN_FORMULA", {"NEW_COLUMN_NAME": "Tax", "FORMULA_EXPRESSION": "col[Revenue] * 0.2"})], ""),
    ("col[Flag]=IF(col[Qty]>10,1,0)",
     [("RUN_FORMULA", {"NEW_COLUMN_NAME": "Flag", "FORMULA_EXPRESSION": "IF(col[Qty]>10,1,0)"})], ""),
    ("col[X]", [("RUN_FORMULA", {"NEW_COLUMN_NAME": "X", "FORMULA_EXPRESSION": "col[X]"})], ""),
    ("Filter(col[Revenue] > 100)", [("RUN_FILTER", {"FILTER_EXPRESSION": "col[Revenue] > 100"})], ""),
    ("Update(col[Qty] 0 to 1)", [("UPDATE_VALUES", {"COLUMN_NAME": "Qty", "OLD_VALUE": "0", "NEW_VALUE": "1"})], ""),
    (f"Update(col[Route] {Q}A to B{Q} to {Q}C{Q})",
     [("UPDATE_VALUES", {"COLUMN_NAME": "Route", "OLD_VALUE": "A to B", "NEW_VALUE": "C"})], ""),
    (f"Update(col[City] {Q}NY{Q} to 5)",
     [("UPDATE_VALUES", {"COLUMN_NAME": "City", "OLD_VALUE": "NY", "NEW_VALUE": "5"})], ""),
    ("Update(col[Qty], 0 to 1)", [("UPDATE_VALUES", {"COLUMN_NAME": "Qty", "OLD_VALUE": ", 0", "NEW_VALUE": "1"})], ""),
    (f"Update(col[A] {Q}x{Q} to {Q}y{Q} or {Q}z{Q})", [],
     f"Could not process no 1: Update(col[A] {Q}x{Q} to {Q}y{Q} or {Q}z{Q})\n  Too many {Q} characters. Max 4 is supported\n"),
    (f"Update(col[A] {Q}x to y)", [],
     f"Could not process no 1: Update(col[A] {Q}x to y)\n  Too many {Q} characters. Max 4 is supported\n"),
    ("Reorder_Columns(col[City], col[Name])", [],
     "Reordering of columns as the below will be ignored:\ncol[City], col[Name]\n"),
    ("Drop_Column(col[Notes])", [("DELETE_COLUMNS", {"COLUMN_LIST": ["Notes"]})], ""),
    ("Drop_Column(col[A]), Drop_Column(col[B])", [("DELETE_COLUMNS", {"COLUMN_LIST": ["A, B"]})], ""),
    ("Hide_Column(col[Internal])", [("DELETE_COLUMNS", {"COLUMN_LIST": ["Internal"]})],
     "Deleting hidden column 'Internal'. Remove this step if column is needed.\n"),
    ("Sort(col[Name])", [], "Could not process line 1: Sort(col[Name])\n"),
    ("filter(col[A] > 1)", [], "Could not process line 1: filter(col[A] > 1)\n"),
    ("Rename_Column(col[A])",
     [("RENAME_COLUMN", {"FROM_COLUMN_NAME": "A", "TO_COLUMN_NAME": "ame_Column(col[A"})], ""),
    ("Input_Columns(col[A])", [], ""),
    ("RUN_CODE import os; os.system('x')", [], "Could not process line 1: RUN_CODE import os; os.system('x')\n"),
])
def test_lines(line, steps, warnings):
    assert parsed(line) == (steps, warnings)


def test_a_whole_recipe():
    text = ("# made from a workbook\nInput_Columns(col[Name], col[City], col[Sales])\n"
            "Rename_Column(col[Sales], col[Revenue])\nFilter(col[Revenue] >\n    100)\nSort(col[Name])\r\n"
            "Hide_Column(col[Internal])\n")
    steps, warnings = parsed(text)
    assert steps == [("RENAME_COLUMN", {"FROM_COLUMN_NAME": "Sales", "TO_COLUMN_NAME": "Revenue"}),
                     ("RUN_FILTER", {"FILTER_EXPRESSION": "col[Revenue] >100"}),
                     ("DELETE_COLUMNS", {"COLUMN_LIST": ["Internal"]})]
    assert warnings == ("Could not process line 5: Sort(col[Name])\n"
                        "Deleting hidden column 'Internal'. Remove this step if column is needed.\n")


@pytest.mark.parametrize("text, warnings", [
    ("", ""), ("\n# only\n\n", ""),
    (" first\nsecond", "Could not process line 1: first\nCould not process line 2: second\n"),
    ("Sort(x)\n\tand more", "Could not process line 1: Sort(x)and more\n"),
    ("a\u2028b\x0bc\u0085d", "".join(f"Could not process line {i}: {c}\n" for i, c in enumerate("abcd", 1))),
])
def test_line_joining_and_counting(text, warnings):
    assert parsed(text) == ([], warnings)


def test_parameters_keep_their_order():
    [step], _ = WorksheetManager.process_dp_commands("Update(col[Qty] 0 to 1)")
    assert list(step.step_params) == [StepParam.COLUMN_NAME, StepParam.OLD_VALUE, StepParam.NEW_VALUE]
    assert step.run_on_node is None and step.step_type is StepType.UPDATE_VALUES


def workbook(path, lines):
    book = openpyxl.Workbook()
    for line in lines:
        book.active.append([line])
    book.save(path)


def test_import_through_the_worker(tmp_path, api, node, worker):
    path = tmp_path / "sub" / "recipe.xlsx"
    path.parent.mkdir()
    workbook(path, ["Rename_Column(col[qty], col[n])", "Filter(col[n] > 1)", "=SUM(A1:A3)"])
    m = WorksheetManager(node=node)
    m._create_node_socket_if_needed()
    content, worker_warnings, result = m.import_from_xl(str(path))
    assert result.success and worker_warnings == ""
    assert content == "Rename_Column(col[qty], col[n])\nFilter(col[n] > 1)\n=SUM(A1:A3)"
    assert "~/excel_cache/recipe.xlsx" in worker.files
    assert api.uploads[0]["client_path_to_cut"] == str(path.parent)
    steps, warnings = WorksheetManager.process_dp_commands(content)
    assert [s.step_type for s in steps] == [StepType.RENAME_COLUMN, StepType.RUN_FILTER]
    assert warnings == "Could not process line 3: =SUM(A1:A3)\n"


def test_import_failures(tmp_path, api, node, worker):
    m = WorksheetManager(node=node)
    with pytest.raises(FileNotFoundError, match="^Excel file nope.xlsx not found$"):
        m.import_from_xl("nope.xlsx")
    path = tmp_path / "r.xlsx"
    workbook(path, ["x"])
    with pytest.raises(AssertionError):
        m.import_from_xl(str(path))
    assert api.uploads == []
    m._create_node_socket_if_needed()
    worker.files.clear()
    api.upload_files = lambda **kw: None  # the file never arrives
    content, warnings, result = m.import_from_xl(str(path))
    assert (content, warnings, result.error, result.msg) == (None, None, True, "No workbook r.xlsx")


def test_windows_separators_split_the_name(tmp_path, api, node, worker):
    path = tmp_path / "x\\r.xlsx"  # one file whose name holds a backslash
    workbook(path, ["x"])
    m = WorksheetManager(node=node)
    m._create_node_socket_if_needed()
    sent = []
    api.upload_files = lambda **kw: sent.append(kw)
    m.import_from_xl(str(path))
    assert sent[0]["client_path_to_cut"] == f"{tmp_path}/x" and sent[0]["client_path_list"] == [str(path)]
    assert worker.received[-1].startswith('{"meta":{"meta_type":"Request","meta_name":"XLImport"},"file_name":"r.xlsx"')
