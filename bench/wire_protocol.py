"""Worker message footer against plain Python doing the same job.

Data: messages of 10 MB (text with an ASCII body, text with a body outside Latin-1,
and the UTF-8 bytes of the ASCII one), each ending with a footer of about
3 kB (a data-frame reply: result, row counts, 100 column types).  The "read"
cases find the footer and read it, the "split" cases also cut the body off; the reference does it with
`rfind` over the same search window and `json.loads`.
Prints `BENCH <case> ours=<s> ref=<s> ratio=<ours/ref>`.
"""
import json
import os
import sys
import timeit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from halvoracore.core_types import CoreDef  # noqa: E402
from halvoracore.wire_protocol import APIFooter  # noqa: E402

BODY_UNITS = 10 * 1024 * 1024
REPEAT = 30
TAG = "<)(>"


def best_of(fn):
    return min(timeit.repeat(fn, number=1, repeat=REPEAT))


def reply_footer():
    return {
        "OP_RESULT": "success", "OP_RESULT_MSG": "", "OP_RESULT_DETAILS": "",
        "CUSTOM_RESPONSE_DICT": {
            "DF_DTYPE": {f"column_{i}": "float64" for i in range(100)},
            "DF_META": {"DF_WORKER_ROWS": 250000, "DF_TOTAL_ROWS": 1000000, "DF_TOTAL_ROWS_IS_ESTIMATED": False},
        },
    }


def ours(message):
    return APIFooter.locate(message)


def reference(message):
    tag = TAG if isinstance(message, str) else TAG.encode()
    n = len(message)
    if not message.endswith(tag):
        return None, message
    index = message.rfind(tag, max(0, n - 8 - (CoreDef.API_MAX_MESSAGE_FOOTER_LEN - 1)), n - 4)
    if index < 0:
        raise SystemError("Could not get message footer. Found the end tag but not the opening tag")
    return json.loads(message[index + 4:n - 4]), index


def split(locate):
    def run(message):
        footer, index = locate(message)
        return footer, message[:index]
    return run


def main():
    footer = APIFooter.generate(reply_footer())
    row = "2024-01-01,12.5,abc<)(>def,42\n"
    text = (row * (BODY_UNITS // len(row) + 1))[:BODY_UNITS] + footer
    wide = ("€" + row[1:]) * (BODY_UNITS // len(row) + 1)
    wide = wide[:BODY_UNITS] + footer
    messages = {"footer_text_10MB": text, "footer_text_ucs2_10MB": wide, "footer_bytes_10MB": text.encode()}
    for case, message in messages.items():
        for step, mine, theirs in [("read", ours, reference), ("split", split(ours), split(reference))]:
            assert mine(message) == theirs(message), case
            t_ours, t_ref = best_of(lambda: mine(message)), best_of(lambda: theirs(message))
            print(f"BENCH {case}_{step} ours={t_ours:.6f} ref={t_ref:.6f} ratio={t_ours / t_ref:.4f}", flush=True)


if __name__ == "__main__":
    main()
