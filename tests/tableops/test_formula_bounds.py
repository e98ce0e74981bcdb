"""Formulas and filters cannot build gigantic texts, and oversized texts are refused before they are parsed.

The steps run in a child process under a memory cap and a time limit: before
the bounds, each refused case here took gigabytes.
"""
import json

CHILD = """
import json, resource
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
import pandas as pd
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.tableops import TableopsC

def step(kind, **params):
    s = Step()
    s.step_type = kind
    s.step_params = {StepParam[k]: v for k, v in params.items()}
    return s

def outcome(kind, text):
    frame = pd.DataFrame({"s": ["ab", "c"], "n": [2, 3]})
    try:
        if kind == "formula":
            out = TableopsC().run_step(frame, step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="r", FORMULA_EXPRESSION=text))
            return ["value", out["r"].tolist()]
        return ["value", TableopsC().run_step(frame, step(StepType.RUN_FILTER, FILTER_EXPRESSION=text))["s"].tolist()]
    except Exception as e:
        return [type(e).__name__, str(e)[:200]]

LONG = 1_048_577
print(json.dumps([outcome(kind, eval(text)) for kind, text in CASES]))
"""

REPEATED = ["ValueError", "Text repeated with * would be longer than 32767 characters"]
FILTER_REPEATED = ["ValueError", "Filter may only use column names, literals, operators and the filter notation's "
                                 "tests; found a text repeated past 32767 characters"]
LONG = 1_048_577


def too_long(what):
    return ["ValueError", f"{what} text is {LONG} characters long, more than the limit of 1048576 (setting "
                          f"max_text_chars of [formulas] in core.conf)"]


CASES = [
    # Column-wise, row by row (T has no column form), and between constants.
    (("formula", "LEN(col[s] * 10**9)"), REPEATED),
    (("formula", "LEN(T(col[s]) * 10**9)"), REPEATED),
    (("formula", "LEN(10**9 * 'x')"), REPEATED),
    (("formula", "LEN(col[s] * col[n] * 10000)"), REPEATED),
    (("formula", "LEN(REPT('x', 10**9))"), ["ValueError", "REPT result would be longer than 32767 characters"]),
    (("formula", "LEN(col[s] * col[n])"), ["value", [4, 3]]),
    (("formula", "col[n] * 10**9"), ["value", [2 * 10**9, 3 * 10**9]]),
    (("formula", "LEN(T(col[s]) * 3)"), ["value", [6, 3]]),
    (("filter", "col[s] == 'x' * 10**9"), FILTER_REPEATED),
    (("filter", "'x' * 10**10 == col[s]"), FILTER_REPEATED),
    (("filter", "col[s] == ('a' + 'b') * 20000"), FILTER_REPEATED),
    (("filter", "col[s] == 'ab' * 1"), ["value", ["ab"]]),
    (("filter", "col[n] * 10**9 > 2500000000"), ["value", ["c"]]),
    # Texts past the limit are refused before any parsing.
    (("formula", "'1' + ' ' * (LONG - 1)"), too_long("Formula")),
    (("filter", "'col[n] > 1' + ' ' * (LONG - 10)"), too_long("Filter")),
    (("filter", "'col[n] > 2' + ' ' * (LONG - 11)"), ["value", ["c"]]),
]


def test_repetition_and_text_length_bounds(python_child):
    # The texts go to the child as expressions: the long ones are built there.
    texts = [(kind, text if "LONG" in text else repr(text)) for (kind, text), _ in CASES]
    proc = python_child(f"CASES = {texts!r}\n" + CHILD)
    got = json.loads(proc.stdout)
    assert list(zip([case for case, _ in CASES], got)) == [(case, want) for case, want in CASES]
