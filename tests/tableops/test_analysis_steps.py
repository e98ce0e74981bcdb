"""Step-list analysis: worker-only steps, duplicate snippet names, synchronisation with a worker."""
import ast
import base64
import json

import pytest

from halvoracore.tableops import TableopsC
from halvoracore.util import CodeMetaUtil
from halvoracore.wire_base import InMemoryConnConf

WORKER_DOC = '"""needs a worker"""\n'


@pytest.fixture(autouse=True)
def worker_marker(monkeypatch):
    """Code declares its worker need with the module docstring "needs a worker"."""
    monkeypatch.setattr(CodeMetaUtil, "is_worker_required_parsed",
                        staticmethod(lambda tree, name: ast.get_docstring(tree) == "needs a worker"))


def b64(text):
    return base64.b64encode(text.encode()).decode()


@pytest.fixture
def steps(make_step, tmp_path):
    conf_file = tmp_path / "conn.json"
    conf_file.write_text(json.dumps({"conn_type": "LOCAL_FILE", "file_path": "/data/x.csv"}))

    def snippet(path, worker=False, code=None):
        name = path.rsplit("/", 1)[-1].split(".")[0]
        code = code or (WORKER_DOC if worker else "") + f"def {name}(df):\n    return df\n"
        return make_step("RUN_CODE", SNIPPET_PATH=path, CODE_BLOCK=b64(code))

    return {
        "load": lambda: make_step("LOAD"),
        "rename": lambda name="x": make_step("RENAME_COLUMN", NEW_COLUMN_NAME=name),
        "sort": lambda: make_step("SORT"),
        "node": lambda: make_step("NODE_PREDICT"),
        "join_memory": lambda: make_step("JOIN", CONN_CONF=InMemoryConnConf()),
        "join_file": lambda: make_step("JOIN", CONN_CONF_FILE=str(conf_file)),
        "code": lambda worker: make_step("RUN_CODE", CODE_BLOCK=b64(
            ("    " + WORKER_DOC if worker else "") + "    def f(df):\n        return df\n")),
        "snippet": snippet,
    }


@pytest.mark.parametrize("kinds, expected", [
    ([], False),
    (["load", "rename"], False),
    (["join_memory"], False),
    (["join_file"], True),
    (["code_plain"], False),
    (["code_worker"], True),
    (["snippet_plain"], False),
    (["snippet_worker"], True),
    (["snippet_broken"], False),
])
def test_worker_only_steps(steps, kinds, expected):
    made = {
        "code_plain": lambda: steps["code"](False), "code_worker": lambda: steps["code"](True),
        "snippet_plain": lambda: steps["snippet"]("s/clean.py"),
        "snippet_worker": lambda: steps["snippet"]("s/clean.py", worker=True),
        "snippet_broken": lambda: steps["snippet"]("s/clean.py", code=WORKER_DOC + "def clean(:\n"),
    }
    step_list = [made[k]() if k in made else steps[k]() for k in kinds]
    assert TableopsC.has_node_only_step(step_list) is expected


def test_node_step_is_marked_and_ends_the_walk(steps, monkeypatch):
    node = steps["node"]()
    never = steps["code"](True)
    monkeypatch.setattr(CodeMetaUtil, "is_worker_required", staticmethod(lambda *a: pytest.fail("walked on")))
    assert TableopsC.has_node_only_step([steps["load"](), steps["rename"](), node, never]) is True
    assert node.run_on_node is True


def test_any_step_run_on_node_counts(steps):
    sort = steps["sort"]()
    sort.run_on_node = True
    assert TableopsC.has_node_only_step([sort]) is True


def test_custom_code_value_is_the_result(steps, monkeypatch):
    monkeypatch.setattr(CodeMetaUtil, "is_worker_required", staticmethod(lambda code, name: "gpu"))
    assert TableopsC.has_node_only_step([steps["code"](False)]) == "gpu"


def test_code_step_without_code_fails(make_step):
    with pytest.raises(KeyError):
        TableopsC.has_node_only_step([make_step("RUN_CODE", SNIPPET_PATH="a/clean.py")])


@pytest.mark.parametrize("paths, expected", [
    ([], []),
    (["a/clean.py", "b/clean.py", "a/clean.py"], ["clean"]),
    (["a/clean.py", "a/clean.py"], []),
    (["a/clean.py", "b/clean.txt", "c/prep.py", "d/prep.py", "e/clean.py"], ["clean", "prep"]),
    (["~/s/clean.py", "/home/u/s/clean.py"], ["clean"]),
])
def test_duplicate_snippets(steps, paths, expected):
    step_list = [steps["snippet"](p) for p in paths] + [steps["code"](False), steps["load"]()]
    assert TableopsC.get_duplicate_snippets(step_list) == expected


@pytest.mark.parametrize("current, new, expected", [
    ([], [], (False, False, False)),
    (["load", "rename"], ["load", "rename"], (False, False, False)),
    (["load", "rename"], ["load", "rename", "node"], (True, True, False)),
    (["load", "rename"], ["load", "rename", "code_worker"], (True, False, False)),
    (["load", "rename", "sort"], ["load", "rename"], (False, False, True)),
    (["load", "node", "sort"], ["load", "node"], (True, True, True)),
    (["load", "rename"], ["load", "rename_other", "sort"], (False, False, True)),
])
def test_sync_analysis(steps, current, new, expected):
    make = {"code_worker": lambda: steps["code"](True), "rename_other": lambda: steps["rename"]("y")}
    build = lambda kinds: [make[k]() if k in make else steps[k]() for k in kinds]  # noqa: E731
    assert TableopsC.analyze_node_sync_steps(build(current), build(new)) == expected
