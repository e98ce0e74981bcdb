"""One formula, one answer at the edges, whatever road it takes.

Every function with a column form and every operator runs over seeded frames
of edge values (edge_values.py) in the dtypes files and databases give.  The
formula step's column must equal, row by row, the step on each one-row frame,
the row road (the same formula where a function without a column form makes
the whole formula run row by row) and the row form called on the row's
values: the same value and kind (every missing value is one; whole numbers and
decimals are numbers; a date is its instant, whatever its unit).  Or the step
fails with the type of error a row gives on its own, each failing row fails
alike on every road, and every error is named by its function in a note.  A
frame in extension dtypes gives what the same values give in their NumPy
dtypes.  Random compositions of two or three
functions and operators are held to the same."""
import ast
import collections
import contextlib
import math
import random
import warnings
import zlib

import numpy as np
import pandas as pd
import pytest
from freezegun import freeze_time

from halvoracore.tableops2 import TableopsC2 as T
from tests.tableops2 import edge_values as E
from tests.tableops2.test_one_reading import reading, run_on

# The cases that disagree today, each named by its test's id: a function or
# operator ("ROUND", "+"), its extension dtypes ("dtypes-ROUND"), a composition
# ("compose-7").  A fix removes the entries it mends.
KNOWN_FAILURES = []

FRAMES = 12
EDGE_FRAMES = ["columns", "constants", "constants"]
TWIN_FRAMES = 6
COMPOSITIONS = 120
CLOCK = "2026-12-17 09:30:00"
# A whole-frame function answers for the frame, not row by row.
WHOLE_FRAME = {"CREATE_INDICES"}


def stem(name):
    return "hlv_" + name.lower().replace(".", "_")


FUNCTIONS = {row[1]: row for row in T.arr_fn if hasattr(T, stem(row[1]) + "_fast") and row[1] not in WHOLE_FRAME}
ARITHMETIC = ["+", "-", "*", "/", "**", "//", "%"]
COMPARISONS = ["==", "!=", "<", ">", "<=", ">="]
NEGATE = "neg"
OPERATORS = ARITHMETIC + COMPARISONS + [NEGATE]

# A declared parameter type: the kinds of value it takes.
PARAM_KINDS = {"Integer": ["integer"], "Decimal": ["number"], "Integer, Decimal": ["number"],
               "Integer, Decimal, Boolean": ["number", "truth"], "Integer, Decimal, Text": ["number", "text"],
               "Text": ["text"], "Boolean": ["truth"], "DateTime": ["date"], "Any": ["any"]}
RETURN_KINDS = {"Integer": "integer", "Decimal": "number", "Integer, Decimal": "number", "Text": "text",
                "Boolean": "truth", "DateTime": "date", "Any": "any"}


def seeded(*parts):
    return random.Random(zlib.crc32("-".join(map(str, parts)).encode()))


# ------------------------------------------------------------ the formulas

def slot_kind(rng, name, param, declared):
    """The kind of value drawn for an argument of `name` in its `param`th
    parameter.  Counts and widths of texts, and exponents, stay small, so
    that no draw builds a huge value; digits to round to are as small."""
    if name in ("CHAR", "UNICHAR"):
        return "code"
    if name == "POWER" and param == 1:
        return "exponent"
    if declared == "Integer" and (FUNCTIONS[name][0] == "TEXT" or "Digits" in FUNCTIONS[name][6][param][0]):
        return "size"
    return rng.choice(PARAM_KINDS[declared])


def function_slots(rng, name):
    """The kinds of the arguments of one call of `name`: every required one,
    a repeatable one one to three times, and a run of the optional ones."""
    kinds = []
    optional = True
    for param, (display, declared, _) in enumerate(FUNCTIONS[name][6]):
        if display.startswith("*"):
            times = rng.randint(1, 3)
        elif display.startswith("!"):
            times = 1
        else:
            optional = optional and rng.random() < 0.5
            times = int(optional)
        kinds += [slot_kind(rng, name, param, declared) for _ in range(times)]
    return kinds


def operator_slots(rng, op):
    if op == NEGATE:
        return [rng.choice(["number", "number", "truth"])]
    if op in COMPARISONS:
        kind = rng.choice(["number", "number", "text", "truth", "date"])
        return [kind, kind]
    if op in "+-" and rng.random() < 0.2:
        return rng.choice([["date", "duration"], ["date", "date"], ["duration", "duration"]])
    left = rng.choice(["number"] * 4 + ["truth"])
    return [left, "exponent" if op == "**" else rng.choice(["number"] * 4 + ["truth"])]


def slots_of(rng, name):
    return operator_slots(rng, name) if name in OPERATORS else function_slots(rng, name)


def call_text(node, args):
    if node == NEGATE:
        return f"-{args[0]}"
    if node in OPERATORS:
        return f"{args[0]} {node} {args[1]}"
    return f"{node}({', '.join(args)})"


class Draw:
    """The columns and constants of one formula, drawn as its text is written."""

    def __init__(self, rng, extension=False, wrong_kinds=True, edges=None, turn=0):
        self.rng, self.extension, self.wrong_kinds, self.edges, self.turn = rng, extension, wrong_kinds, edges, turn
        self.columns, self.labels = {}, {}
        self.leaves = 0

    def leaf(self, kind, first=False):
        """`col[...]` of a new column of `kind`, or a constant of it; and the
        leaf's value on row i as a function of i.  An edge frame holds the
        edge values of each kind in turn, in its columns ("columns") or in
        its first column, with constants for the other arguments where a
        formula can write them ("constants")."""
        rng = self.rng
        name = f"a{len(self.columns)}"
        # An edge frame's constants are the turn's edge value and those after it.
        slot = self.leaves - 1
        self.leaves += 1
        if self.edges == "columns" or self.edges and first:
            self.labels[name], self.columns[name] = E.edge_column(kind, 5 * len(self.columns), pattern=not first,
                                                                  extension=self.extension)
            return f"col[{name}]", self.columns[name].tolist().__getitem__
        if not first and (self.edges or rng.random() < 0.35):
            text = E.literal(rng, kind, self.turn + slot if self.edges else None)
            if text is not None:
                value = ast.literal_eval(text)
                return text, lambda i: value
        if self.wrong_kinds and rng.random() < E.WRONG_KIND_SHARE:
            kind = E.wrong_kind(rng, kind)
        self.labels[name], self.columns[name] = E.column(rng, kind, self.extension)
        values = self.columns[name].tolist()
        return f"col[{name}]", values.__getitem__

    def frame(self):
        return pd.DataFrame(self.columns) if self.columns else pd.DataFrame({"z": range(E.ROWS)})


def single(name, frame_no, extension=False):
    """(formula, frame, dtype labels, the row form's call on row i or None)
    of one call of the function or operator `name`.  The first frames are
    edge frames."""
    rng = seeded(name, frame_no, extension)
    edges = EDGE_FRAMES[frame_no] if frame_no < len(EDGE_FRAMES) else None
    draw = Draw(rng, extension, edges=edges, turn=frame_no - 1)
    leaves = [draw.leaf(kind, first=not i) for i, kind in enumerate(slots_of(rng, name))]
    text = call_text(name, [t for t, _ in leaves])
    row_form = None
    if name not in OPERATORS:
        fn = getattr(T, stem(name))
        row_form = lambda i: fn(*(value(i) for _, value in leaves))  # noqa: E731
    return text, draw.frame(), draw.labels, row_form


def fits(slot, returned):
    if slot == "any":
        return True
    if slot in ("integer", "number", "code"):
        return returned in ("integer", "number")
    return slot == returned


def returns(node, slots):
    if node == NEGATE or node in ARITHMETIC:
        if slots == ["date", "duration"]:
            return "date"
        return "duration" if "date" in slots or "duration" in slots else "number"
    if node in COMPARISONS:
        return "truth"
    return RETURN_KINDS[FUNCTIONS[node][7]]


def composition(n):
    """(formula, frame, dtype labels, the functions and operators in it) of
    a random composition of two or three of them."""
    rng = seeded("compose", n)
    while True:
        draw = Draw(rng, wrong_kinds=False)
        budget = [rng.choice([1, 2])]
        used = []

        def node(kind, first):
            # Counts, widths and exponents take constants and columns only.
            choices = [] if kind in ("size", "exponent") or not budget[0] else [
                (name, slots) for name in OPERATORS + list(FUNCTIONS) for slots in [slots_of(rng, name)]
                if fits(kind, returns(name, slots))]
            if not choices or rng.random() < 0.4:
                return draw.leaf(kind, first)[0]
            budget[0] -= 1
            return expression(*rng.choice(choices), first)

        def expression(name, slots, first=True):
            used.append(name)
            args = [node(kind, first and not i) for i, kind in enumerate(slots)]
            text = call_text(name, args)
            return f"({text})" if name in OPERATORS else text

        # A quarter are guards: IF takes one branch on each row.
        root = "IF" if n % 4 == 0 else rng.choice(OPERATORS + list(FUNCTIONS))
        text = expression(root, slots_of(rng, root))
        if len(used) >= 2 and draw.columns:
            return text, draw.frame(), draw.labels, used


# ------------------------------------------------------------- the answers

def answer(v):
    """A value as a kind and something comparable across roads: whole numbers
    stay exact, so a result that wrapped or lost digits differs."""
    if v is None or v is pd.NA or (pd.api.types.is_scalar(v) and not isinstance(v, str) and pd.isna(v)):
        return ("missing",)
    r = reading(v)
    if r[0] == "number":
        return ("number", int(v) if isinstance(v, (int, np.integer)) else float(v))
    return r


def same_number(x, y):
    if isinstance(x, int) and isinstance(y, int):
        return x == y
    if isinstance(x, int) or isinstance(y, int):
        # A float stands for a whole number exactly or not at all, past 2**53.
        exact = x if isinstance(x, int) else y
        if abs(exact) > 2**53:
            return x == y
    x, y = float(x), float(y)
    return x == y or math.isclose(x, y, rel_tol=1e-12, abs_tol=1e-300)


def same_answer(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "number":
        return same_number(a[1], b[1])
    return a == b


def short(v):
    try:
        text = repr(v)
    except ValueError:  # an integer past the interpreter's digit limit
        return f"<int of {v.bit_length()} bits>"
    return text if len(text) <= 120 else text[:117] + "..."


def attempt(call):
    """("values", the call's result) or ("error", the exception)."""
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        try:
            return ("values", call())
        except Exception as error:  # noqa: BLE001 - the error is the answer here
            return ("error", error)


def shown(outcome):
    kind, got = outcome
    if kind == "error":
        notes = "; ".join(getattr(got, "__notes__", []))
        return f"{type(got).__name__}: {short(str(got))}" + (f" [{notes}]" if notes else "")
    return short(got)


def clock(text):
    return freeze_time(CLOCK) if "NOW(" in text or "TODAY(" in text else contextlib.nullcontext()


def named_by(names):
    """Whether an error says which function or operator of `names` raised it."""
    functions = [n for n in names if n not in OPERATORS]
    symbols = ["-" if n == NEGATE else n for n in names if n in OPERATORS]

    def named(error):
        notes = getattr(error, "__notes__", [])
        return (any((note == f"in {f}" or note.startswith(f"in {f} of ")) for note in notes for f in functions)
                or any(note.startswith(f"in '{s}'") for note in notes for s in symbols)
                # A call of the wrong shape is refused by the binder, whose text names the method;
                # a step's line names the function as the formula writes it.
                or any(f"hlv_{f.lower()}" in str(error) or str(error).startswith(f"{f} takes ") for f in functions)
                or any(f"'{s}'" in str(error) or f" {s}" in str(error) for s in symbols))
    return named


Finding = collections.namedtuple("Finding", "cause road message")


class Findings:
    """The disagreements of one formula over one frame, each a cause, the
    road it was found on and the text that shows it."""

    def __init__(self, text, df, labels):
        self.text, self.df, self.labels = text, df, labels
        self.found = []

    def row(self, i):
        return ", ".join(f"{c} ({self.labels[c]}) = {short(self.df[c].iloc[i])}" for c in self.labels) or "no columns"

    def add(self, cause, road, i, a, b, first="column road"):
        where = f"row {i}: {self.row(i)}" if i is not None else "columns " + (
            ", ".join(f"{c} ({self.labels[c]})" for c in self.labels) or "none")
        self.found.append(Finding(cause, road, f"{self.text}  [{road}, {where}]\n    {first}: {shown(a)}\n"
                                               f"    {road}: {shown(b)}"))


def compare_rows(found, road, column, per_row):
    """The column road's values against a road's answer on each row."""
    for i, (a, b) in enumerate(zip(column, per_row)):
        if b[0] == "error":
            found.add("the column road gives a value where a row fails", road, i, ("values", a), b)
        elif not same_answer(answer(a), answer(b[1])):
            found.add("values differ", road, i, ("values", a), b)


def failing_rows(found, named, one_row, called):
    """The types of error the rows raise, where a row fails on both per-row
    roads alike; each disagreement between the two is a finding."""
    types = set()
    for i, a in enumerate(one_row):
        b = called[i] if called else a
        if (a[0] == "error") != (b[0] == "error"):
            found.add("a row fails on one road only", "row form", i, a, b, first="one-row frame")
        elif a[0] == "values":
            if not same_answer(answer(a[1]), answer(b[1])):
                found.add("values differ", "row form", i, a, b, first="one-row frame")
        elif type(a[1]) is not type(b[1]):
            found.add("the roads fail with different errors", "row form", i, a, b, first="one-row frame")
        else:
            types.add(type(a[1]))
            for road, outcome in [("one-row frame", a)] + ([("row form", b)] if called else []):
                if not named(outcome[1]):
                    found.add("the error does not name the function", road, i, outcome, outcome, first=road)
    return types


def disagreements(text, df, labels, names, row_form=None):
    found = Findings(text, df, labels)
    named = named_by(names)
    with clock(text):
        column = attempt(lambda: run_on(df, text))
        rows = attempt(lambda: run_on(df, f"IF(ISERR(), 0, {text})"))
        one_row = [attempt(lambda: run_on(df.iloc[[i]], text)[0]) for i in range(len(df))]
        called = [attempt(lambda: row_form(i)) for i in range(len(df))] if row_form else []
    if column[0] == "values":
        if rows[0] == "error":
            found.add("the column road gives a value where the row road fails", "row road", None, column, rows)
        else:
            compare_rows(found, "row road", column[1], [("values", v) for v in rows[1]])
        for road, outcomes in [("one-row frame", one_row), ("row form", called)]:
            compare_rows(found, road, column[1], outcomes)
        return found.found
    # A failing step fails with an error of a row that fails on its own:
    # different rows may fail for different reasons.
    error = column[1]
    types = failing_rows(found, named, one_row, called)
    if not types:
        found.add("the column road fails where every row gives a value", "one-row frame", None, column,
                  ("values", [o[1] for o in one_row]))
    elif type(error) not in types:
        found.add("the column road fails with an error no row gives", "one-row frame", None, column,
                  ("values", [shown(o) for o in one_row]))
    if not named(error):
        found.add("the error does not name the function", "column road", None, column, column)
    if rows[0] == "values":
        found.add("the column road fails where the row road gives a value", "row road", None, column, rows)
    elif type(rows[1]) not in types | {type(error)}:
        found.add("the roads fail with different errors", "row road", None, column, rows)
    elif not named(rows[1]):
        found.add("the error does not name the function", "row road", None, rows, rows, first="row road")
    return found.found


def twin_disagreements(text, df, labels, names):
    """The column road on extension dtypes against the same values in NumPy dtypes."""
    twin = df.copy()
    for c in df:
        numpy = E.numpy_twin(df[c])
        if numpy is not None:
            twin[c] = numpy
    found = Findings(text, df, labels)
    twin_labels = ", ".join(f"{c} {twin[c].dtype}" for c in twin)
    road = f"NumPy dtypes ({twin_labels})"
    with clock(text):
        a = attempt(lambda: run_on(df, text))
        b = attempt(lambda: run_on(twin, text))
    if a[0] == "values" and b[0] == "values":
        compare_rows(found, road, a[1], [("values", v) for v in b[1]])
    elif a[0] != b[0]:
        found.add("an extension dtype fails where its NumPy dtype does not, or the other way", road, None, a, b)
    elif type(a[1]) is not type(b[1]):
        found.add("the roads fail with different errors", road, None, a, b)
    return found.found


def report(found):
    """How many disagreements of each cause, and the first few in full."""
    shown_at_most = 8
    causes = collections.Counter((f.cause, f.road) for f in found)
    lines = [f"  {n} x {cause} ({road})" for (cause, road), n in causes.most_common()]
    lines += [f.message for f in found[:shown_at_most]]
    more = f"\n... and {len(found) - shown_at_most} more" if len(found) > shown_at_most else ""
    return f"{len(found)} disagreements:\n" + "\n".join(lines) + more


def marked(names, prefix="", known=None):
    """The cases, those of `known` (else this file's KNOWN_FAILURES) marked as failing today."""
    known = KNOWN_FAILURES if known is None else known
    return [pytest.param(name, id=f"{prefix}{name}",
                         marks=[pytest.mark.xfail(strict=False)] if f"{prefix}{name}" in known else [])
            for name in names]


# --------------------------------------------------------------- the tests

@pytest.mark.parametrize("name", marked(list(FUNCTIONS) + OPERATORS))
def test_every_road_gives_the_column_roads_answer(name):
    found = []
    for frame_no in range(FRAMES):
        text, df, labels, row_form = single(name, frame_no)
        found += disagreements(text, df, labels, [name], row_form)
    assert not found, report(found)


@pytest.mark.parametrize("name", marked(list(FUNCTIONS) + OPERATORS, prefix="dtypes-"))
def test_extension_dtypes_give_what_their_numpy_dtypes_give(name):
    found = []
    for frame_no in range(TWIN_FRAMES):
        text, df, labels, _ = single(name, frame_no, extension=True)
        found += twin_disagreements(text, df, labels, [name])
    assert not found, report(found)


@pytest.mark.parametrize("n", marked(range(COMPOSITIONS), prefix="compose-"))
def test_compositions_give_one_answer_on_every_road(n):
    text, df, labels, used = composition(n)
    found = disagreements(text, df, labels, used)
    assert not found, report(found)


# ------------------------------------------- whole numbers beside a gap

# The functions whose row form answers a whole number on every row.
WHOLE_ANSWERS = [name for name, row in FUNCTIONS.items()
                 if row[7] == "Integer" or name in ("FIX", "FLOOR2", "AROUND")]
# A column with a gap of each declared type, and a constant of it.
GAPPED = {
    "DateTime": (lambda: pd.Series(pd.to_datetime(["2021-03-04 05:06:07.123", None, "1999-12-31 23:59:58.000"])),
                 "DATE(2020, 1, 2)"),
    "Text": (lambda: pd.Series(["abcb", None, "b"]), "'b'"),
    "Integer": (lambda: pd.Series(pd.array([12, None, -8], dtype="Int64")), "6"),
    "Integer, Decimal": (lambda: pd.Series([2.5, math.nan, -7.0]), "2.5"),
    "Integer, Decimal, Text": (lambda: pd.Series([2.5, math.nan, -7.0]), "2.5"),
}
TEXT_OF = ["STR({})", "TEXT({})", "CONCAT('n ', {})"]


def whole_cases():
    for name in WHOLE_ANSWERS:
        required = [p for p in FUNCTIONS[name][6] if p[0].startswith("!")]
        for slot in range(len(required)):
            for wrapper in TEXT_OF:
                yield pytest.param(name, required, slot, wrapper, id=f"{name}-{slot}-{wrapper.split('(')[0]}")


@pytest.mark.parametrize("name, required, slot, wrapper", list(whole_cases()))
def test_the_text_of_a_whole_answer_beside_a_gap_is_the_rows_text(name, required, slot, wrapper):
    """'2021', never '2021.0', whatever the other rows hold."""
    column, _ = GAPPED[required[slot][1]]
    df = pd.DataFrame({"g": column()})
    args = ["col[g]" if i == slot else GAPPED[p[1]][1] for i, p in enumerate(required)]
    text = wrapper.format(f"{name}({', '.join(args)})")
    found = disagreements(text, df, {"g": str(df["g"].dtype)}, [name, wrapper.split("(")[0]])
    assert not found, report(found)


@pytest.mark.parametrize("text, values", [
    ("TEXT(IFNA(col[g], 0))", pd.Series([7, None, 3], dtype=object)),
    ("STR(IFNA(col[g], 0))", pd.Series([7, None], dtype=object)),
    ("STR(col[g] + 1)", pd.Series(pd.array([1, None, 2**62], dtype="Int64"))),
    ("STR(ADD(FIND('.', UPPER(col[g])), 2**60))", pd.Series(["a.b", None, "."])),
    ("FIND2('b', col[s], 0, col[g])", pd.Series([None, 2, None], dtype=object)),
    ("SEARCH2('B', col[s], 0, col[g])", pd.Series(pd.array([None, 2, None], dtype="Int64"))),
])
def test_whole_numbers_and_left_out_positions_beside_a_gap(text, values):
    """Whole numbers stay whole through IFNA and the operators, and a None
    end position is FIND2's "left out" on every road."""
    df = pd.DataFrame({"g": values, "s": ["abcabc", "xbx", "bb"][:len(values)]})
    found = disagreements(text, df, {"g": str(values.dtype), "s": "object"}, ["TEXT", "STR", "IFNA", "ADD", "FIND",
                                                                             "FIND2", "SEARCH2", "+"])
    assert not found, report(found)


# ------------------------------------------- statistics beside a gap

# A gap of every kind, beside a number (a date beside NaT).
GAPS = {
    "float NaN": pd.Series([1.5, math.nan]),
    "object None": pd.Series([1.5, None], dtype=object),
    "object NaT": pd.Series([1.5, pd.NaT], dtype=object),
    "Int64 NA": pd.Series(pd.array([4, None], dtype="Int64")),
    "Float64 NA": pd.Series(pd.array([1.5, None], dtype="Float64")),
    "date NaT": pd.Series(pd.to_datetime(["2021-03-04", None])),
}
# One function of each reading, and what a gap is to it: left out, 0, or a
# missing answer.
READINGS = [("STDEV_S", (1, 2, 3), "skipping"), ("VARPA", (2,), "counting"), ("AVERAGEA", (2,), "counting"),
            ("MAXA", (-1,), "counting"), ("AVERAGE", (2,), "plain")]


@pytest.mark.parametrize("gap", list(GAPS))
@pytest.mark.parametrize("name, rest, kind", READINGS, ids=[r[0] for r in READINGS])
def test_statistics_read_a_gap_as_their_reading_says(name, rest, kind, gap):
    """The gap's row gives what the same call gives with the gap left out or
    counted 0; the plain reading answers missing.  Every road alike."""
    if kind == "plain" and gap == "date NaT":
        pytest.skip("a date is no number to the plain reading")
    df = pd.DataFrame({"g": GAPS[gap]})
    text = f"{name}(col[g], {', '.join(map(str, rest))})"
    fn = getattr(T, stem(name))
    got = run_on(df, text)
    read_as = {"skipping": (), "counting": (0,)}
    want = fn(*read_as[kind], *rest) if kind in read_as else math.nan
    assert same_answer(answer(got[1]), answer(want)), (text, gap, got)
    assert not disagreements(text, df, {"g": gap}, [name])
