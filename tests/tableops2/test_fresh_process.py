"""Every catalogue function works as the first formula of a fresh process.

Formulas run without builtins, so a body that loads a module on its first call
must not go through the calling frame's `__import__`.  The suite's own imports
hide such a fault, so a child process imports the package once and forks one
grandchild per function and form: each evaluation meets the module state of a
process that has evaluated nothing yet.
"""
import json
import subprocess
import sys
import textwrap

from halvoracore.tableops2 import TableopsC2 as T

# The argument text of each formula: n a whole number, x a fraction, t a text,
# d a date-time, b a truth value; literals where a parameter is a constant.
ARGS = {
    "ACOS": "x", "ASIN": "x", "ARCCOSH": "n", "ARCTANH": "x", "FACT": "n", "INT2": "n",
    "LOG": "n, 2", "MOD": "n, 3", "POWER": "n, 3", "ROUND": "x, 1", "TRUNC": "x, 1",
    "PI": "", "QUOTIENT": "n, 3", "CEILING": "x, 0.1", "FLOOR": "x, 0.1", "MULTINOMIAL": "n, 1",
    "BASE": "n, 2", "DECIMAL": "'ff', 16", "RAND": "", "RANDBETWEEN": "1, 9",
    "VALUE": "'1.5'", "FLOAT": "'1.5'", "N": "'2020-01-01 00:00:00'", "REPLACE_EMPTY_NUM": "x, 0",
    "CREATE_INDICES": "", "LEFT": "t, 2", "RIGHT": "t, 2", "MID": "t, 1, 2",
    "FIND": "'b', t", "FIND2": "'b', t", "SEARCH": "'B', t", "SEARCH2": "'B', t", "EXACT": "t, 'abc'",
    "REPT": "t, 2", "TEXTJOIN": "'-', True, t, 'x'", "REPLACE": "t, 1, 1, 'x'",
    "REPLACE2": "t, 'a', 'x'", "SUBSTITUTE": "t, 'a', 'x'", "SUBSTITUTE2": "t, 'a', 'x'",
    "CHAR": "65", "UNICHAR": "65", "RJUST": "t, 5, '*'", "LJUST": "t, 5, '*'", "ZFILL": "t, 5",
    "SLICE": "t, 0, 2, 1", "SLICE_REPL": "t, 0, 1, 'x'", "PAD": "t, 5, 'left', '*'",
    "CONTAINS": "t, 'b'", "COUNTT": "t, 'b'", "STARTSWITH": "t, 'a'", "ENDSWITH": "t, 'c'",
    "LTRIM": "t, 'a'", "RTRIM": "t, 'c'", "IF": "b, n, x", "NA": "", "IFNA": "t, 'x'",
    "TRUE": "", "FALSE": "", "NOT": "b", "IS_NTH_ELEMENT": "n, 2", "XOR": "b, False, True",
    "DATE": "2020, 2, 29", "TIME": "12, 30, 15", "NOW": "", "TODAY": "",
    "DATEVALUE": "'2000-01-01'", "TIMEVALUE": "'04:30'", "EDATE_M": "d, 1", "EDATE_Y": "d, 1",
    "EDATE_D": "d, 1", "DAYS": "d, d", "LARGE": "n, 5, 1", "SMALL": "n, 5, 1",
    "PERMUT": "5, 2", "PERMUTATIONA": "3, 2", "PERCENTILE": "n, 5, 0.5",
    "PERCENTILE_INC": "n, 5, 0.5", "PERCENTILE_EXC": "n, 5, 7, 0.5", "QUARTILE": "n, 5, 1",
    "QUARTILE_INC": "n, 5, 1", "QUARTILE_EXC": "n, 5, 7, 9, 1", "RANK": "n, 5, n",
    "RANK_EQ": "n, 5, n",
}
TWO_NUMBERS = {"SUBTRACT", "MULTIPLY", "DIVIDE", "GCD", "LCM", "ADD", "REMAINDER", "HYPOT",
               "HEAVISIDE", "IS_EQUAL", "IS_UNEQUAL", "IS_LT_OR_EQ", "IS_GT_OR_EQ",
               "IS_GREATER_THAN", "IS_LESS_THAN"}


def arguments(row):
    name, params = row[1], row[6]
    if name in ARGS:
        return ARGS[name]
    if name in TWO_NUMBERS:
        return "n, 3"
    kinds = {p[1] for p in params}
    if kinds & {"Text", "Any"}:
        return "t"
    if "DateTime" in kinds:
        return "d"
    if "Boolean" in kinds:
        return "b, True"
    if any(p[0].startswith("*") for p in params):
        return "n, 5, 7"
    return "n"


# The values a formula's names stand for, row by row or as whole columns.
SETUP = textwrap.dedent("""
    import datetime
    import pandas as pd
    from halvoracore.tableops2 import TableopsC2

    when = datetime.datetime(2020, 2, 29, 13, 14, 15)
    row = dict(n=2, x=0.5, t="abc", d=when, b=True)
    frame = pd.DataFrame({"n": [2, 3], "x": [0.5, 0.25], "t": ["abc", "bcd"],
                          "d": [when, when], "b": [True, False]})
    columns = {name: frame[name] for name in frame}
    # Results that differ from call to call are compared by their type.
    CHANGING = {"RAND", "RANDBETWEEN", "NOW", "TODAY"}

    def outcome(name, fast, text, builtins):
        scope = {"TableopsC2": TableopsC2, **(columns if fast else row)}
        if not builtins:
            scope["__builtins__"] = {}
        try:
            value = eval(text, scope)
        except BaseException as e:
            return f"{type(e).__name__}: {e}"
        return type(value).__name__ if name in CHANGING else repr(value)
""")

CHILD = SETUP + textwrap.dedent("""
    import gc, json, os, sys

    def start(name, fast, text):
        reader, writer = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(reader)
            os.write(writer, outcome(name, fast, text, builtins=False).encode())
            os._exit(0)
        os.close(writer)
        return pid, reader

    def finish(pid, reader):
        with os.fdopen(reader, "rb") as pipe:
            result = pipe.read().decode()
        os.waitpid(pid, 0)
        return result

    # A few grandchildren at a time; frozen objects spare the copies on write.
    gc.freeze()
    cases = json.loads(sys.stdin.read())
    running, outcomes = [], []
    for case in cases:
        running.append(start(*case))
        if len(running) == 8:
            outcomes.append(finish(*running.pop(0)))
    outcomes += [finish(*job) for job in running]
    print(json.dumps(outcomes))
""")


def formulas():
    out = []
    for row in T.arr_fn:
        name = "hlv_" + row[1].lower()
        args = arguments(row)
        out.append((row[1], False, f"TableopsC2.{name}({args})"))
        if hasattr(T, name + "_fast"):
            fast_args = "'PANDAS', 2" + (", " + args if args else "")
            out.append((row[1], True, f"TableopsC2.{name}_fast({fast_args})"))
    return out


def test_every_function_works_as_the_first_formula_of_a_fresh_process():
    cases = formulas()
    assert len({name for name, _, _ in cases}) == 207
    done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(cases), capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    fresh = json.loads(done.stdout.strip().splitlines()[-1])
    here = {}
    exec(SETUP, here)
    expected = [here["outcome"](*case, builtins=True) for case in cases]
    differences = [(case[:2], got, want) for case, got, want in zip(cases, fresh, expected) if got != want]
    assert differences == []
    failed = [(case[:2], want) for case, want in zip(cases, expected) if want.split(":")[0].endswith("Error")]
    assert failed == []
