"""How deep formulas and filters may nest: every text the bounds let through runs and gives the plain Python result,
on pandas and Dask; every text past them is refused with the error that names the bound and its setting.

Chains of `and`/`or` (in filters also `&`/`|`) are flat, chains of binary operators may be 2000 deep, and
brackets, calls and unary operators 150 levels.
"""
import functools
import operator
import pickle

import dask.dataframe as dd
import pandas as pd
import pytest

from halvoracore.steps import StepType

FRAME = {"n": [2, 3], "b": [True, False], "s": ["ab", "c"]}
LEVELS, CHAINED = 150, 2000


def too_deep(what, levels):
    return ValueError, (f"{what} text nests {levels} levels deep (brackets, calls and unary operators), more than the "
                        f"limit of {LEVELS} (setting max_nesting of [formulas] in core.conf)")


def too_long_a_chain(what, chained):
    return ValueError, (f"{what} text chains {chained} operators deep, more than the limit of {CHAINED} (setting "
                        f"max_chain of [formulas] in core.conf)")


def folded(op, first, k, operand):
    return functools.reduce(op, [operand] * k, first)


def nested(k, first, each):
    value = first
    for _ in range(k):
        value = each(value)
    return value


# name: (text of length k, each row's value from n, b and s, the bound's length, its error)
FORMULAS = {
    "plus": (lambda k: "col[n]" + " + 1" * k, lambda k, n, b, s: n + k, CHAINED, too_long_a_chain),
    "minus": (lambda k: "col[n]" + " - 1" * k, lambda k, n, b, s: n - k, CHAINED, too_long_a_chain),
    "divide": (lambda k: "col[n]" + " / 1.001" * k, lambda k, n, b, s: folded(operator.truediv, n, k, 1.001),
               CHAINED, too_long_a_chain),
    "mixed": (lambda k: "col[n] * 1" + " + col[n] * 0" * (k - 1), lambda k, n, b, s: n, CHAINED, too_long_a_chain),
    "and": (lambda k: "col[b]" + " & col[b]" * k, lambda k, n, b, s: b, CHAINED, too_long_a_chain),
    "text per row": (lambda k: "T(col[s])" + " + 'x'" * k, lambda k, n, b, s: s + "x" * k, CHAINED,
                     too_long_a_chain),
    "brackets": (lambda k: "(" * k + "col[n]" + " + 1)" * k, lambda k, n, b, s: n + k, LEVELS, too_deep),
    "calls": (lambda k: "ABS(" * k + "col[n]" + " - 3)" * k,
              lambda k, n, b, s: nested(k, n, lambda v: abs(v - 3)), LEVELS, too_deep),
    "unary minus": (lambda k: "-" * k + "col[n]", lambda k, n, b, s: (-1) ** k * n, LEVELS, too_deep),
    # `**` groups from the right, so each exponent nests a level deeper.
    "powers": (lambda k: "col[n]" + " ** 1" * k, lambda k, n, b, s: n, LEVELS, too_deep),
    "NOT": (lambda k: "NOT(" * k + "col[b]" + ")" * k, lambda k, n, b, s: b ^ (k % 2 == 1), LEVELS, too_deep),
}

# name: (text of length k, whether a row of n is kept, the bound's length or None, its error)
FILTERS = {
    "or": (lambda k: " or ".join(["col[n] == 3"] * k), lambda k, n: n == 3, None, None),
    "and": (lambda k: " and ".join(["col[n] > 1"] * k), lambda k, n: True, None, None),
    "&": (lambda k: " & ".join(["(col[n] < 3)"] * k), lambda k, n: n < 3, None, None),
    "|": (lambda k: " | ".join(["(col[n] > 2)"] * k), lambda k, n: n > 2, None, None),
    # The comparison is one more operator of the tree.
    "plus": (lambda k: "col[n]" + " + 1" * k + f" > {k + 2}", lambda k, n: n > 2, CHAINED - 1, too_long_a_chain),
    "minus": (lambda k: "col[n]" + " - 1" * k + f" > {2 - k}", lambda k, n: n > 2, CHAINED - 1, too_long_a_chain),
    "brackets": (lambda k: "(" * k + "col[n]" + " + 1)" * k + f" > {k + 2}", lambda k, n: n > 2, LEVELS, too_deep),
    "unary minus": (lambda k: "-" * k + "col[n] > 2", lambda k, n: (-1) ** k * n > 2, LEVELS, too_deep),
    # The bracket around the comparison is one more level.
    "not": (lambda k: "not " * k + "(col[n] > 2)", lambda k, n: (n > 2) != (k % 2 == 1), LEVELS - 1, too_deep),
}

LENGTHS = ["10", "100", "1000", "bound", "past"]
FLAT_LENGTHS = [10, 100, 1000, 2100]
ENGINES = ["pandas", "dask"]


def frame(engine):
    df = pd.DataFrame(FRAME)
    return dd.from_pandas(df, npartitions=2) if engine == "dask" else df


def computed(result):
    return result.compute() if hasattr(result, "compute") else result


def length(which, bound):
    return {"bound": bound, "past": bound + 1}.get(which) or int(which)


def outcome(run):
    """The step's values, or the error it raised."""
    try:
        return run()
    except ValueError as e:
        return ValueError, str(e)


def cases(table, lengths):
    for name in table:
        for which in lengths:
            yield pytest.param(name, which, id=f"{name}-{which}")


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("name, which", list(cases(FORMULAS, LENGTHS)))
def test_formula_shapes(runner, make_step, engine, name, which):
    text, value, bound, error = FORMULAS[name]
    k = length(which, bound)
    step = make_step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="r", FORMULA_EXPRESSION=text(k))
    got = outcome(lambda: computed(runner.run_step(frame(engine), step)["r"]).tolist())
    if k > bound:
        assert got == error("Formula", k)
    else:
        assert got == [value(k, *row) for row in zip(*FRAME.values())]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("name, which", list(cases({k: v for k, v in FILTERS.items() if v[2]}, LENGTHS)) +
                         [pytest.param(name, k, id=f"{name}-{k}") for name in FILTERS if not FILTERS[name][2]
                          for k in FLAT_LENGTHS])
def test_filter_shapes(runner, make_step, engine, name, which):
    text, kept, bound, error = FILTERS[name]
    k = which if isinstance(which, int) else length(which, bound)
    step = make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=text(k))
    got = outcome(lambda: computed(runner.run_step(frame(engine), step))["n"].tolist())
    if bound and k > bound:
        levels = k + 1 if name == "not" else k
        assert got == error("Filter", levels + (1 if error is too_long_a_chain else 0))
    else:
        assert got == [n for n in FRAME["n"] if kept(k, n)]


def test_deep_filter_keeps_index_columns_and_missing_values(runner, make_step):
    # Run in stages, a filter still selects by the frame's own index and
    # reads missing values as pandas' query does.
    df = pd.DataFrame({"x y": [1.0, None, 3.0, 4.0], "t": ["a", None, "ab", "b"]}, index=[10, 20, 30, 40])
    text = ("(col[x y] != BLANK) and " + " or ".join(["col[t].startswith('a')"] * 60) +
            " and col[x y]" + " + 0" * 60 + " > 0")
    out = runner.run_step(df, make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=text))
    pd.testing.assert_frame_equal(out, df.loc[[10, 30]])


def test_deep_steps_pickle_for_workers(runner, make_step):
    # A distributed scheduler ships the folded chain and the filter's stages by pickling.
    from halvoracore import tableops

    chain = pickle.loads(pickle.dumps(tableops._hlv_chain))
    assert chain(10, "Sub", 3, "Mult", 2, "Pow", 2, "FloorDiv", 5) == ((10 - 3) * 2) ** 2 // 5
    text = "col[n]" + " - 1" * 300 + " > -298"
    out = runner.run_step(frame("dask"), make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=text))
    assert pickle.loads(pickle.dumps(out)).compute()["n"].tolist() == [3]


@pytest.mark.parametrize("text, error", [
    ("ABS(" * 5 + "col[n]" + ")" * 5, None),
    ("ABS(" * 6 + "col[n]" + ")" * 6, "nests 6 levels deep (brackets, calls and unary operators), more than the limit "
                                      "of 5 (setting max_nesting"),
    ("col[n]" + " + 0" * 7, None),
    ("col[n]" + " + 0" * 8, "chains 8 operators deep, more than the limit of 7 (setting max_chain"),
])
def test_bounds_follow_the_settings(runner, make_step, monkeypatch, text, error):
    from halvoracore.core_settings import core_settings_glbl

    conf = type(core_settings_glbl)
    monkeypatch.setattr(conf, "formulas__max_nesting", property(lambda self: 5))
    monkeypatch.setattr(conf, "formulas__max_chain", property(lambda self: 7))
    step = make_step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="r", FORMULA_EXPRESSION=text)
    got = outcome(lambda: runner.run_step(frame("pandas"), step)["r"].tolist())
    assert got == ([2, 3] if error is None else (ValueError, f"Formula text {error} of [formulas] in core.conf)"))
