"""Formulas and filters cannot build gigantic texts or integers, and texts too long or nested too deep are refused before they are parsed.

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


class Built(str):
    """A case's text given as the expression that builds it in the child."""


def too_deep(what, depth):
    return ["ValueError", f"{what} text nests {depth} levels deep (brackets, calls and unary operators), more than "
                          f"the limit of 150 (setting max_nesting of [formulas] in core.conf)"]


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
    # Nesting, counted before any parsing: past the limit a clear refusal,
    # below it a result (the interpreter's tokenizer ends at 200 brackets).
    (("formula", Built("'-' * 10000 + 'col[n]'")), too_deep("Formula", 10000)),
    (("formula", Built("'not ' * 10000 + '0'")), too_deep("Formula", 10000)),
    (("formula", Built("'ABS(' * 100000 + 'col[n]' + ')' * 100000")), too_deep("Formula", 100000)),
    (("formula", Built("'-(' * 1000 + 'col[n]' + ')' * 1000")), too_deep("Formula", 2000)),
    (("formula", Built("' + '.join(['col[n]'] * 102)")), ["value", [204, 306]]),
    (("formula", Built("'ABS(' * 10 + 'col[n]' + ')' * 10")), ["value", [2, 3]]),
    (("formula", Built("'ABS(' * 150 + '-col[n]' + ')' * 150")), too_deep("Formula", 151)),
    (("formula", Built("'ABS(' * 149 + '-col[n]' + ')' * 149")), ["value", [2, 3]]),
    (("formula", Built("'-' * 100 + 'col[n]'")), ["value", [2, 3]]),
    (("formula", Built("' + '.join(['col[n]'] * 101)")), ["value", [202, 303]]),
    (("formula", Built("'ROUND(' * 50 + 'col[n] / 3' + ', 2)' * 50")), ["value", [0.67, 1.0]]),
    (("filter", Built("'-' * 10000 + 'col[n] > 0'")), too_deep("Filter", 10000)),
    (("filter", Built("'not ' * 10000 + '(col[n] > 2)'")), too_deep("Filter", 10001)),
    (("filter", Built("'(' * 100000 + 'col[n] > 2' + ')' * 100000")), too_deep("Filter", 100000)),
    (("filter", Built("'(' * 99 + 'col[n] > 2' + ')' * 99")), ["value", ["c"]]),
    (("filter", Built("' or '.join(['col[n] == 3'] * 50)")), ["value", ["c"]]),
    (("filter", Built("'not ' * 99 + 'col[n] > 2'")), ["value", ["ab"]]),
    # A filter at the length limit, its references rewritten in one pass.
    (("filter", Built("'col[s] in [' + ', '.join([\"'col[s]'\"] * 104855) + ', \\'ab\\']'")), ["value", ["ab"]]),
]

INF = float("inf")
# Exact products of columns past the float range: 2 ** 1100 and 3 ** 1100.
PAST = "col[n] ** 550 * col[n] ** 550"
# Integer powers past the float range are the float reading's infinity at
# once, column-wise and row by row (ISERR has no column form), never an
# integer of ten gigabits; below the range they stay exact.
POWERS = [
    (f"POWER({PAST}, 0)", [1, 1]),
    (f"POWER({PAST}, 1)", [INF, INF]),
    (f"POWER({PAST}, 3)", [INF, INF]),
    (f"POWER(-({PAST}), 2)", [INF, INF]),
    (f"POWER(-({PAST}), 3)", [-INF, -INF]),
    (f"POWER({PAST}, 10**7)", [INF, INF]),
    (f"POWER(-({PAST}), 10**7 + 1)", [-INF, -INF]),
    ("POWER(col[n] ** 500, 10**7)", [INF, INF]),
    ("POWER(col[n] ** 100 * col[n] ** 100, 2)", [2 ** 400, 3 ** 400]),
    ("POWER(2**1100, 2)", [INF, INF]),
    ("POWER(10**400, 2)", [INF, INF]),
    ("POWER(-(2**1100), 3)", [-INF, -INF]),
    # A negative power of any size is the float answer.
    ("POWER(col[n], -(10**30))", [0.0, 0.0]),
    ("POWER(col[n] ** 3, -2)", [1 / 64, 1 / 729]),
    (PAST, [2 ** 1100, 3 ** 1100]),
]
CASES += [(("formula", text), ["value", want]) for formula, want in POWERS
          for text in (formula, f"IF(ISERR(), 0, {formula})")]


def test_repetition_and_text_length_bounds(python_child):
    # The texts go to the child as expressions: the long ones are built there.
    texts = [(kind, text if isinstance(text, Built) or "LONG" in text else repr(text)) for (kind, text), _ in CASES]
    proc = python_child(f"CASES = {texts!r}\n" + CHILD)
    got = json.loads(proc.stdout)
    assert list(zip([case for case, _ in CASES], got)) == [(case, want) for case, want in CASES]
