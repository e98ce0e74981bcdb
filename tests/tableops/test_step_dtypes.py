"""One frame, one answer, whatever dtypes its columns came in.

Every step type the runner dispatches runs on the seeded frames of
step_frames.py, one frame per dtype, and on the same values in NumPy's dtypes
(the twin).  The step on the frame must give the step on the twin: the same
columns, row labels, values and kind of each value (a missing value is one
kind, whatever its form; whole numbers and decimals are numbers; a date is
its instant, whatever its unit), the same file text, or an error of the same
type; or the frame's run fails with one clear error that names the step, the
column and its dtype.  Whole numbers with gaps have two NumPy readings
(float64 with NaN as pandas' readers give, Python ints beside None as the
formula road reads them): either answers for them.  A sample of the table runs
on Dask frames of uneven partitions, one holding only gaps (from pandas, and
read from a folder of Parquet files, whose partitions repeat their labels),
and one on pandas-on-Spark frames, against pandas on the twin."""
import base64
import collections
import contextlib
import csv
import io
import warnings

import pandas as pd
import pytest
from werkzeug.wrappers import Response

from halvoracore.steps import Step, StepParam as P, StepType
from halvoracore.tableops import TableopsC
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf
from tests.tableops import step_frames as F
from tests.tableops2.test_edge_roads import answer, attempt, same_answer, shown, short

SPARK_DTYPES = ["Int64", "Float64", "boolean", "string[python]", "category", "timestamp[us][pyarrow]"]

# The steps that disagree today: the case's step type, on Dask or Spark with
# its prefix ("dask-TIME_SAMPLE"), the dtypes, and the steps by the start of
# their names.  Every other step of the same case is still compared: a
# known difference hides no other.  A fix removes the entries it mends.
KNOWN = [
    # Whole numbers past int64: "Integer" of UInt64 overflows a C long; an
    # update compares and writes the values as stored, where the twin's
    # objects take int() of the new value; a sample's sum and first are exact
    # where the twin's uint64 wraps and its floats round.
    ("CHANGE_COLUMN_TYPE", ["UInt64", "uint64[pyarrow]"], ["w to Integer"]),
    ("UPDATE_VALUES", ["UInt64"], ["w: None to 'false'", "w: None to 'unknown'", "w: '9007199254740993' to "]),
    ("UPDATE_VALUES", ["uint64[pyarrow]"], ["w: None to 'false'", "w: None to 'unknown'", "w: '2' to "]),
    ("TIME_SAMPLE", ["UInt64", "uint64[pyarrow]"], ["sum of w by d", "first of w by d"]),
    # DuckDB reads UInt64 exactly, the twin's objects as doubles.
    ("RUN_SQL", ["UInt64", "uint64[pyarrow]"], ['SELECT * FROM t WHERE "v" IS NULL', 'SELECT k, min("x")', "star"]),
    # On Dask: "Decimal" keeps a truth column, as pandas does on a truth
    # column without gaps: a partition cannot know of the gaps of another.
    ("dask-CHANGE_COLUMN_TYPE", ["boolean"], ["v to Decimal"]),
    # A time sample's sum of texts: pandas joins a period's texts in the order
    # of their dates, Dask in the order of the rows.  Dask's groups sum no
    # time stamps, so they average none.
    ("dask-TIME_SAMPLE", ["string[pyarrow]", "arrow string", "category"], ["sum of v by d"]),
    ("dask-TIME_SAMPLE", ["timestamp[us][pyarrow]", "datetime64[ns, UTC]"], ["mean of v by d"]),
    ("dask-GROUP_BY", ["timestamp[us][pyarrow]", "datetime64[ns, UTC]"], ["k: mean of v"]),
    # Whole numbers filled by a text on Dask are read as float64: a partition
    # cannot know whether the values of another pass 2**53.
    ("dask-HANDLE_MISSING", ["Int64", "uint64[pyarrow]"], ["custom n/a everywhere"]),
    # Objects of numbers on Dask: its text accessor refuses a column of
    # objects that are not texts, a truth cast meets pd.NA's ambiguous truth,
    # and a mean takes float() of NaT among them.
    ("dask-SPLIT_COLUMN", ["objects of numbers"], ["v at"]),
    ("dask-CHANGE_COLUMN_TYPE", ["objects of numbers"], ["v to Boolean"]),
    ("dask-GROUP_BY", ["objects of numbers"], ["k: mean of v"]),
    ("dask-TIME_SAMPLE", ["objects of numbers"], ["mean of v by d"]),
    # On Spark: pandas-on-Spark reads a whole-number column with gaps through
    # floats and refuses to cast it back, holds a category as its codes (a
    # filter reads them so) and takes no pyarrow time stamps; Spark SQL sums
    # no truth values, a column holds one type (a fill of another kind
    # fails), texts are compared and cast where pandas refuses or joins them,
    # and a comparison with a missing value is missing (a filter's `not`
    # drops the row).
    ("spark-TIME_SAMPLE", ["boolean"], ["sum of v by d"]),
    ("spark-TIME_SAMPLE", ["string[python]", "category"], ["sum of v by d", "mean of v by d", "max of v by d"]),
    ("spark-TIME_SAMPLE", ["timestamp[us][pyarrow]"], ["mean of v by d", "max of v by d", "sum of n by v",
                                                       "mean of n by v", "max of n by v"]),
    ("spark-GROUP_BY", ["boolean"], ["k: sum of v"]),
    ("spark-GROUP_BY", ["string[python]", "category"], ["k: sum of v", "k: mean of v"]),
    ("spark-GROUP_BY", ["timestamp[us][pyarrow]"], ["k: mean of v", "k: count of v"]),
    ("spark-HANDLE_MISSING", ["Int64", "timestamp[us][pyarrow]"], ["delete v", "custom 7 in v", "average of v"]),
    # The fill of the column without a value gives pandas' answer; the frame
    # it returns keeps column x, whose gaps beside int64's extremes
    # pandas-on-Spark's to_pandas reads through floats and cannot cast back.
    ("spark-HANDLE_MISSING", ["Int64"], ["custom 7 in e", "average of e"]),
    ("spark-HANDLE_MISSING", ["boolean"], ["custom 7 in v", "average of v"]),
    ("spark-HANDLE_MISSING", ["string[python]", "category"], ["custom 7 in v"]),
    ("spark-RUN_FILTER", SPARK_DTYPES, ["not ("]),
    ("spark-RUN_FILTER", ["category", "timestamp[us][pyarrow]"], ["col[v] == BLANK"]),
    ("spark-CHANGE_COLUMN_TYPE", ["Int64", "boolean", "string[python]", "category", "timestamp[us][pyarrow]"],
     ["v to Decimal"]),
]


def known(case_id, variant_name):
    """Whether the step of that name is listed as disagreeing on the case."""
    return any(case_id == f"{group}-{label}" and variant_name.startswith(tuple(starts))
               for group, labels, starts in KNOWN for label in labels)

# The step types that run in this process: all but LOAD and the worker's own.
LOCAL_TYPES = [t.name for t in StepType if t.name != "LOAD" and not t.name.startswith("NODE_")]
AGGREGATIONS = ["sum", "mean", "min", "max", "count", "nunique", "first", "std"]
TYPE_WORDS = ["Text", "String", "Integer", "Decimal", "Double", "Date Time", "DateTime", "Boolean"]
SAMPLE_AGGREGATIONS = ["sum", "mean", "max", "first"]
# An ordinary replacement of each kind, as the worksheet records it.
NEW_VALUES = {"integer": "7", "number": "2.5", "mixed": "2.5", "truth": "false", "text": "new",
              "date": "2024-02-02"}
SHOWN_ROWS = 6
# The runner keeps nothing between steps.
RUNNER = TableopsC()


def step(step_type, **params):
    return Step(step_type, {P[key]: value for key, value in params.items()})


def code(text):
    return base64.b64encode(text.encode()).decode()


# A variant of a step: its name, and the step made for one side of the
# comparison (a side reads frames its own way and has its own files).
# `dask`: what Dask's answer holds beside pandas' (a split without a count
# asks for 10 pieces and keeps the empty ones).
Variant = collections.namedtuple("Variant", "name make dask", defaults=[None])


class Case:
    """One frame of a dtype, and what its steps are made of."""

    def __init__(self, label, dask=False):
        table = F.DTYPES if label in F.DTYPES else F.ZONED
        self.label, self.kind = label, F.kind_of(label, table)
        self.df = F.frame(label, table)
        # On Dask the column whose gaps fill a partition of their own.
        self.cols = ["v"] if dask else F.columns_of(self.df)
        self.readings = {}

    def read(self, side):
        """The frame as `side` reads it, read once."""
        if side.name not in self.readings:
            self.readings[side.name] = side.reading(self.df)
        return self.readings[side.name]

    def first(self, c):
        """The first value of `c` that a filter can write."""
        for v in self.df[c].tolist():
            if not pd.isna(v) and (self.kind not in ("number", "mixed") or abs(v) != float("inf")):
                return v
        raise AssertionError(f"column {c} holds no value to write")

    def literal(self, c):
        v = self.first(c)
        if self.kind == "date":
            return repr(str(pd.Timestamp(v)))
        return repr(v)

    def stored(self, c):
        """The first value of `c` as an update step records it: as text."""
        v = self.first(c)
        return str(pd.Timestamp(v)) if self.kind == "date" else str(v)


# --------------------------------------------------------------- the steps

def filters(case):
    out = []
    for c in case.cols:
        lit = case.literal(c)
        for text in [f"col[{c}] == {lit}", f"col[{c}] != {lit}", f"col[{c}] <= {lit}",
                     f"not (col[{c}] > {lit})", f"col[{c}] != {lit} and col[n] > 0", f"col[{c}] == BLANK",
                     f"col[{c}] !=  BLANK", f"col[{c}].startswith('S')", f"not col[{c}].contains('a')"]:
            out.append(Variant(text, lambda side, text=text: step(StepType.RUN_FILTER, FILTER_EXPRESSION=text)))
    return out


def column_steps(case):
    return [
        Variant("delete", lambda side: step(StepType.DELETE_COLUMNS, COLUMN_LIST=case.cols[1:] + ["k"])),
        Variant("rename", lambda side: step(StepType.RENAME_COLUMN, FROM_COLUMN_NAME="v", TO_COLUMN_NAME="é")),
        Variant("rename many", lambda side: step(StepType.RENAME_COLUMNS, COLUMNS_DICT={"v": "w", "w": "v"})),
    ]


def type_changes(case):
    return [Variant(f"{c} to {word}", lambda side, c=c, word=word: step(
        StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME=c, COLUMN_TYPE=word)) for c in case.cols for word in TYPE_WORDS]


def saves(case):
    return [Variant("local CSV", lambda side: step(StepType.SAVE, CONN_CONF=LocalFileConnConf(
        file_path=side.path("saved.csv"))))]


def right_frame(case, c, same_dtype):
    """Three present values of `c`, a gap and a value `c` lacks, beside an
    overlapping column; the keys in `c`'s dtype or as NumPy holds them (time
    stamps in nanoseconds)."""
    present = list(dict.fromkeys(v for v in case.df[c].tolist() if not pd.isna(v)))
    values = [present[i % len(present)] for i in range(3)] + [None, present[-1]]
    keys = pd.Series(pd.array(values, dtype=case.df[c].dtype))
    if not same_dtype:
        keys = F.twin_column(keys) if F.twin_column(keys) is not None else keys
        if case.kind == "date" and keys.dt.tz is None:
            keys = keys.astype("datetime64[ns]")
    return pd.DataFrame({"rk": keys, "v": ["r0", "r1", "r2", "r3", "r4"], "size": range(5)})


def joins(case):
    out = []
    for c in case.cols:
        for same, techniques in [(False, [("Left", False), ("inner", True)]), (True, [("inner", True), ("outer", False)])]:
            right = right_frame(case, c, same)
            for how, summary in techniques:
                out.append(Variant(f"{how} on {c} {'alike' if same else 'against NumPy'}",
                                   lambda side, right=right, how=how, summary=summary, c=c: step(
                                       StepType.JOIN, CONN_CONF=InMemoryConnConf(df=side.reading(right)),
                                       LEFT_KEY_COLUMN_NAME=c, RIGHT_KEY_COLUMN_NAME="rk", JOIN_TECHNIQUE=how,
                                       JOIN_SUFFIX_FOR_OVERLAP="_r", JOIN_SUMMARY_COLUMN=summary)))
    right = right_frame(case, "v", True).head(3)
    out.append(Variant("cross", lambda side: step(
        StepType.JOIN, CONN_CONF=InMemoryConnConf(df=side.reading(right)), LEFT_KEY_COLUMN_NAME="v",
        RIGHT_KEY_COLUMN_NAME="rk", JOIN_TECHNIQUE="Cross", JOIN_SUFFIX_FOR_OVERLAP="_r", JOIN_SUMMARY_COLUMN=False)))
    return out


# The column without a value of a frame of whole numbers, where it has one.
EMPTY = "e"


def empty_column(case):
    return [EMPTY] if EMPTY in case.df else []


def formulas(case):
    # A fill's text shows the kind of each value it keeps.
    return [Variant(text, lambda side, text=text: step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="out",
                                                       FORMULA_EXPRESSION=text))
            for c in case.cols + empty_column(case)
            for text in [f"ISBLANK(col[{c}])", f"IF(col[{c}] == col[w], 1, 0)", f"TEXT(IFNA(col[{c}], 0))",
                         f"IF(ISBLANK(col[{c}]), 0, col[{c}])"]]


def one_hots(case):
    return [Variant(c, lambda side, c=c: step(StepType.ONE_HOT, COLUMN_NAME=c, COLUMN_PREFIX="p")) for c in case.cols]


def categorical_maps(case):
    return [Variant(c, lambda side, c=c: step(StepType.CATEGORICAL_MAP, COLUMN_NAME=c, COLUMN_SUFFIX="code"))
            for c in case.cols]


def splits(case):
    return [Variant(f"{c} at {sep!r}" + (f" {n} times" if n else ""), lambda side, c=c, sep=sep, n=n: step(
        StepType.SPLIT_COLUMN, COLUMN_NAME=c, SPLIT_USING=sep, **({"NUMBER_OF_SPLITS": n} if n else {})),
        dask=None if n else without_empty_pieces) for c in case.cols for sep, n in [("-", None), (" ", 1)]]


def without_empty_pieces(df):
    return df[[c for c in df if not (str(c).rsplit("_", 1)[-1].isdigit() and df[c].isna().all())]]


def missing_steps(case):
    def missing(name, technique, **params):
        return Variant(name, lambda side: step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE=technique, **params))

    out = [missing("delete everywhere", "delete"), missing("custom everywhere", "custom"),
           missing("custom n/a everywhere", "custom", HANDLE_MISSING_CUSTOM_VALUE="n/a")]
    for c in case.cols + empty_column(case):
        out.append(missing(f"delete {c}", "delete", COLUMN_LIST=[c]))
        for value in ["7", "2.5", "n/a", "true"]:
            out.append(missing(f"custom {value} in {c}", "custom", COLUMN_LIST=[c, "n"],
                               HANDLE_MISSING_CUSTOM_VALUE=value))
        for technique in ["minimum", "average", "maximum", "polynomial"]:
            out.append(missing(f"{technique} of {c}", technique, COLUMN_LIST=["k", c]))
    return out


def updates(case):
    out = []
    for c in case.cols:
        for old, new in [(None, "0"), (None, "false"), (None, "unknown"), (None, NEW_VALUES[case.kind]),
                         (case.stored(c), None), (case.stored(c), NEW_VALUES[case.kind])]:
            out.append(Variant(f"{c}: {old!r} to {new!r}", lambda side, c=c, old=old, new=new: step(
                StepType.UPDATE_VALUES, COLUMN_NAME=c, OLD_VALUE=old, NEW_VALUE=new)))
    for c in empty_column(case):
        for old, new in [(None, "0"), (None, "2.5"), ("3", None), ("3", "7"), ("nan", "7")]:
            out.append(Variant(f"{c}: {old!r} to {new!r}", lambda side, c=c, old=old, new=new: step(
                StepType.UPDATE_VALUES, COLUMN_NAME=c, OLD_VALUE=old, NEW_VALUE=new)))
    return out


def custom_code(case):
    bodies = ["return df", "return df.drop_duplicates()", "return df[df['v'].notna()]", "return df['v'].isna()",
              "df['out'] = df['v'].isin(df['w'])\n    return df"]
    return [Variant(body, lambda side, body=body: step(StepType.RUN_CODE, CODE_BLOCK=code(
        f"def my_step(df):\n    {body}\n"))) for body in bodies]


def sql(case):
    out = []
    for c in case.cols:
        for text in [f'SELECT * FROM t WHERE "{c}" IS NULL',
                     f'SELECT k, min("{c}") AS lo, max("{c}") AS hi, count("{c}") AS c FROM t GROUP BY k '
                     'ORDER BY k NULLS LAST']:
            out.append(Variant(text, lambda side, text=text: step(StepType.RUN_SQL, TABLE_NAME="t",
                                                                  CODE_BLOCK=code(text))))
    out.append(Variant("star", lambda side: step(StepType.RUN_SQL, TABLE_NAME="t", CODE_BLOCK=code(
        "SELECT * FROM t"))))
    return out


def sorts(case):
    # Ties keep the frame's order, by one key and by several; where every
    # column takes part only equal rows tie.
    ways = [(["n"], [False])]
    for c in case.cols:
        rest = [x for x in ["n", "d", "k"] + case.cols if x != c]
        ways += [([c], None), ([c], [False]), ([c] + rest, None), ([c] + rest, [False] + [True] * len(rest)),
                 (["k", c] + rest[:-1], None)]
    out = []
    for by, ascending in ways:
        params = {"COLUMN_LIST": by, **({"ASCENDING_LIST": ascending} if ascending else {})}
        out.append(Variant(f"by {by} {ascending or ''}", lambda side, params=params: step(StepType.SORT, **params)))
    return out


def group_bys(case):
    out = [Variant(f"k: {agg} of {c}", lambda side, c=c, agg=agg: step(
        StepType.GROUP_BY, COLUMN_LIST=["k"], GROUP_BY_AGG_DICT={c: [agg]}))
        for c in case.cols + empty_column(case) for agg in AGGREGATIONS]
    for by in (["v"], ["w"], ["v", "k"], ["w", "v"]):
        out.append(Variant(f"{by}: n", lambda side, by=by: step(StepType.GROUP_BY, COLUMN_LIST=by,
                                                                GROUP_BY_AGG_DICT={"n": ["sum", "count"]})))
    return out


def time_samples(case):
    pairs = [("d", c) for c in case.cols] + ([("v", "n")] if case.kind == "date" else [])
    return [Variant(f"{agg} of {summary} by {date} per {freq}", lambda side, date=date, summary=summary, agg=agg,
                    freq=freq: step(StepType.TIME_SAMPLE, TIME_SAMPLE_DATE_COL=date, TIME_SAMPLE_SUMMARY_COL=summary,
                                    TIME_SAMPLE_AGG_METHOD=agg, TIME_SAMPLE_FREQUENCY=freq))
            for date, summary in pairs for agg, freq in zip(SAMPLE_AGGREGATIONS, ["D", "W", "D", "D"])]


def predictions(case):
    return [Variant("every column", lambda side: step(
        StepType.PREDICT_API, PREDICT_API_URL=side.model_url, PREDICT_API_TOKEN="token", NEW_COLUMN_NAME="pred"))]


GROUPS = {
    "SAVE": saves, "JOIN": joins, "DELETE_COLUMNS": column_steps, "RENAME_COLUMN": column_steps,
    "RENAME_COLUMNS": column_steps, "CHANGE_COLUMN_TYPE": type_changes, "RUN_FILTER": filters,
    "RUN_FORMULA": formulas, "ONE_HOT": one_hots, "CATEGORICAL_MAP": categorical_maps, "SPLIT_COLUMN": splits,
    "HANDLE_MISSING": missing_steps, "UPDATE_VALUES": updates, "RUN_CODE": custom_code, "RUN_SQL": sql,
    "SORT": sorts, "GROUP_BY": group_bys, "TIME_SAMPLE": time_samples, "PREDICT_API": predictions,
}
# The three column steps are one group.
TABLE_GROUPS = [g for g in GROUPS if g not in ("RENAME_COLUMN", "RENAME_COLUMNS")]


# ------------------------------------------------------------- the answers

class Side:
    """One side of a comparison: how it reads a frame, and its own files."""

    def __init__(self, name, reading, folder, model_url=None):
        self.name, self.reading, self.folder, self.model_url = name, reading, folder, model_url

    def path(self, name):
        return str(self.folder / f"{self.name}-{name}")


def run(case, variant, side, engine=None):
    """("values", a pandas frame), ("file", the text saved) or ("error", the exception)."""
    made = variant.make(side)
    frame = case.read(side).copy(deep=True)

    def call():
        result = RUNNER.run_step(engine(frame) if engine else frame, made)
        if made.step_type == StepType.SAVE:
            return open(made.step_params[P.CONN_CONF].file_path, encoding="utf-8").read()
        if hasattr(result, "compute"):
            result = variant.dask(result.compute()) if variant.dask else result.compute()
        elif hasattr(result, "to_pandas"):
            result = result.to_pandas()
        return result if isinstance(result, pd.DataFrame) else pd.DataFrame(result)
    outcome = attempt(call)
    return ("file", outcome[1]) if outcome[0] == "values" and made.step_type == StepType.SAVE else outcome


def table(df):
    """The columns, the row labels and the rows of a frame, as kinds and values."""
    data = [df.iloc[:, j].tolist() for j in range(df.shape[1])]
    rows = [tuple(answer(column[i]) for column in data) for i in range(len(df))]
    return [str(c) for c in df.columns], [answer(v) for v in df.index.tolist()], rows


def same_row(a, b):
    return len(a) == len(b) and all(same_answer(x, y) for x, y in zip(a, b))


def field(text):
    """A CSV field as a kind and a value: numbers are numbers, dates instants."""
    for kind, read in (("number", float), ("date", pd.Timestamp)):
        try:
            return (kind, read(text)) if text else ("missing",)
        except (ValueError, OverflowError):
            continue
    return ("text", text)


def file_differences(a, b):
    rows_a, rows_b = list(csv.reader(io.StringIO(a))), list(csv.reader(io.StringIO(b)))
    if len(rows_a) != len(rows_b):
        return [f"{len(rows_a)} lines, the twin's file {len(rows_b)}"]
    return [f"line {i}: {short(x)}\n      twin: {short(y)}" for i, (x, y) in enumerate(zip(rows_a, rows_b))
            if x != y and (len(x) != len(y) or any(p != q and field(p) != field(q) for p, q in zip(x, y)))]


def value_differences(a, b, ordered=True):
    (cols_a, index_a, rows_a), (cols_b, index_b, rows_b) = table(a), table(b)
    if cols_a != cols_b:
        return [f"columns {cols_a}, the twin's {cols_b}"]
    if not ordered:
        rows_a, rows_b = sorted(rows_a, key=repr), sorted(rows_b, key=repr)
        index_a = index_b = None
    if len(rows_a) != len(rows_b):
        return [f"{len(rows_a)} rows, the twin's {len(rows_b)}"] + lost_rows(index_a, rows_a, index_b, rows_b, cols_a)
    lines = []
    for i, (x, y) in enumerate(zip(rows_a, rows_b)):
        label_differs = index_a is not None and not same_answer(index_a[i], index_b[i])
        if label_differs or not same_row(x, y):
            cells = [f"{c}: {short(p)} / twin {short(q)}" for c, p, q in zip(cols_a, x, y) if not same_answer(p, q)]
            if label_differs:
                cells.insert(0, f"label {short(index_a[i])} / twin {short(index_b[i])}")
            lines.append(f"row {i}: " + "; ".join(cells))
    return lines


def lost_rows(index_a, rows_a, index_b, rows_b, cols):
    """The rows one side holds and the other lacks, by their labels."""
    if index_a is None:
        return []
    keys_a, keys_b = [repr(x) for x in index_a], [repr(x) for x in index_b]
    only = [("the twin only", i, rows_b[j]) for j, i in enumerate(keys_b) if i not in keys_a]
    only += [("the frame only", i, rows_a[j]) for j, i in enumerate(keys_a) if i not in keys_b]
    return [f"{side}, label {label}: " + ", ".join(f"{c}={short(v)}" for c, v in zip(cols, row))
            for side, label, row in only]


def names_the_step(error, made, case):
    """Whether an error says which step failed, on which column of which dtype."""
    text = " ".join([str(error)] + list(getattr(error, "__notes__", [])))
    step_named = made.step_type.name.lower() in text.lower().replace(" ", "_")
    return step_named and any(f"{q}{c}{q}" in text and str(case.df[c].dtype) in text
                              for c in case.cols for q in "'`\"")


def differences(case, variant, side, a, b, ordered=True):
    """Why the frame's outcome `a` is not the twin's `b`; empty when it is."""
    if a[0] == b[0] == "values":
        return value_differences(a[1], b[1], ordered)
    if a[0] == b[0] == "file":
        return file_differences(a[1], b[1])
    if a[0] == b[0] == "error":
        if issubclass(type(a[1]), type(b[1])) or issubclass(type(b[1]), type(a[1])):
            return []
        return [f"fails with {shown(a)}\n      twin: {shown(b)}"]
    if a[0] == "error":
        if names_the_step(a[1], variant.make(side), case):
            return []
        return [f"fails where the twin does not: {shown(a)}"]
    return [f"gives values where the twin fails: {shown(b)}"]


def findings(case, group, sides, engine=None, sample=None, case_id=None):
    """Every disagreement of the group's steps on the case, as report lines;
    on an engine only of the variants its sample names, and none of the
    steps listed as known for `case_id`."""
    frame_side, readings = sides[0], sides[1:]
    ordered = engine is None
    lines = []
    for variant in GROUPS[group](case):
        if engine and not any(part in variant.name for part in (sample or DASK_SAMPLE)[group]):
            continue
        if case_id and known(case_id, variant.name):
            continue
        a = run(case, variant, frame_side, engine)
        # Whole numbers with gaps have a second reading; the first is reported.
        found = differences(case, variant, frame_side, a, run(case, variant, readings[0]), ordered=ordered)
        if found and len(readings) > 1 and F.has_other_reading(case.df):
            found = found if differences(case, variant, frame_side, a, run(case, variant, readings[1]),
                                         ordered=ordered) else []
        if found:
            shown_lines = found[:SHOWN_ROWS] + ([f"... and {len(found) - SHOWN_ROWS} more"]
                                                 if len(found) > SHOWN_ROWS else [])
            lines.append(f"{group} {variant.name}:\n    " + "\n    ".join(shown_lines))
    return lines


def sides(folder, model_url=None):
    return [Side("frame", lambda df: df, folder, model_url), Side("twin", F.twin, folder, model_url),
            Side("whole", lambda df: F.twin(df, whole=True), folder, model_url)]


def marked(cases, prefix=""):
    return [pytest.param(group, label, id=f"{prefix}{group}-{label}") for group, label in cases]


@pytest.fixture
def model_url(request):
    """A model host on loopback that answers each row with the row it was
    sent, each field as its kind and value."""
    if "PREDICT_API" not in request.node.name:
        return None
    server = request.getfixturevalue("httpserver")

    def answer_rows(request):
        rows = list(csv.reader(io.StringIO(request.get_data().decode())))[1:]
        return Response(pd.DataFrame({"prediction": ["|".join(repr(field(x)) for x in r) for r in rows]}).to_csv(index=False), status=200)
    server.expect_request("/predict", method="POST").respond_with_handler(answer_rows)
    return server.url_for("/predict")


@contextlib.contextmanager
def shown_warnings():
    """The warnings the steps inside would show the user, as texts: none of
    the libraries' own.  pandas' note on a write into a slice is the user's
    code's, not a step's; nor is a socket that another test left behind and
    the collector closes meanwhile."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        yield lambda: [f"{w.category.__name__}: {w.message} ({w.filename}:{w.lineno})" for w in caught
                       if not issubclass(w.category, (pd.errors.SettingWithCopyWarning, ResourceWarning))]


# --------------------------------------------------------------- the tests

def test_every_local_step_type_has_its_steps():
    assert sorted(GROUPS) == sorted(LOCAL_TYPES)


@pytest.mark.parametrize("group, label", marked([(g, label) for g in TABLE_GROUPS for label in F.DTYPES]))
def test_a_step_gives_on_a_dtype_what_it_gives_on_the_numpy_twin(group, label, tmp_path, model_url):
    with shown_warnings() as seen:
        found = findings(Case(label), group, sides(tmp_path, model_url), case_id=f"{group}-{label}")
    assert not found, f"{len(found)} steps disagree on {label}:\n" + "\n".join(found)
    assert not seen(), f"the steps on {label} show warnings:\n" + "\n".join(seen())


# The sample run on Dask: by step type, the variants whose names hold one of the texts.
DASK_SAMPLE = {
    "RUN_FILTER": ["not (", "BLANK"], "CHANGE_COLUMN_TYPE": ["Boolean", "Decimal", "Text"],
    "SPLIT_COLUMN": [""], "HANDLE_MISSING": ["custom 7", "everywhere", "average", "polynomial", "delete v"],
    "UPDATE_VALUES": ["None to '0'", "to None"], "GROUP_BY": ["sum of", "mean of", "count of", "['v']: n"],
    "TIME_SAMPLE": ["sum of", "mean of", "max of"], "ONE_HOT": [""], "CATEGORICAL_MAP": [""],
    "JOIN": ["inner on v against NumPy", "inner on v alike"], "RUN_FORMULA": ["TEXT(IFNA", "IF(ISBLANK"],
}
DASK_DTYPES = ["Int64", "uint64[pyarrow]", "Float64", "boolean", "string[pyarrow]", "arrow string",
               "timestamp[us][pyarrow]", "category", "datetime64[ns, UTC]", "objects of numbers"]


# A Dask frame of `from_pandas` has unique labels; one read from a folder of
# files starts them again in every partition.
@pytest.mark.parametrize("read", ["from_pandas", "files"])
@pytest.mark.parametrize("group, label", marked([(g, label) for g in DASK_SAMPLE for label in DASK_DTYPES],
                                                prefix="dask-"))
def test_a_step_on_a_dask_frame_gives_what_pandas_gives_on_the_twin(group, label, tmp_path, read):
    engine = F.dask_frame if read == "from_pandas" else F.dask_files(tmp_path)
    with shown_warnings() as seen:
        found = findings(Case(label, dask=True), group, sides(tmp_path), engine=engine,
                         case_id=f"dask-{group}-{label}")
    assert not found, f"{len(found)} steps disagree on Dask {label} ({read}):\n" + "\n".join(found)
    assert not seen(), f"the steps on Dask {label} ({read}) show warnings:\n" + "\n".join(seen())


# The sample run on pandas-on-Spark, in the module's one session: the steps
# whose summary columns hold whole numbers, decimals, truth values, dates and
# texts, beside a filter and a type change.
SPARK_SAMPLE = {
    "TIME_SAMPLE": ["sum of", "mean of", "max of"], "GROUP_BY": ["sum of", "mean of", "count of"],
    "HANDLE_MISSING": ["custom 7", "average", "delete v"], "RUN_FILTER": ["not (", "== BLANK"],
    "CHANGE_COLUMN_TYPE": ["Decimal"],
}


@pytest.mark.parametrize("group, label", marked([(g, label) for g in SPARK_SAMPLE for label in SPARK_DTYPES],
                                                prefix="spark-"))
def test_a_step_on_a_spark_frame_gives_what_pandas_gives_on_the_twin(group, label, tmp_path, ps):
    found = findings(Case(label, dask=True), group, sides(tmp_path), engine=ps.from_pandas, sample=SPARK_SAMPLE,
                     case_id=f"spark-{group}-{label}")
    assert not found, f"{len(found)} steps disagree on Spark {label}:\n" + "\n".join(found)


def test_every_known_difference_names_steps_of_its_case():
    for group, labels, starts in KNOWN:
        engine, _, step_type = group.rpartition("-")
        for label in labels:
            names = [v.name for v in GROUPS[step_type](Case(label, dask=bool(engine)))]
            assert all(any(n.startswith(s) for n in names) for s in starts), (group, label, starts)
