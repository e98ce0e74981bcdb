"""A response converter double: records what the console client hands it.

Each conversion returns a tagged tuple of its inputs, so a test sees exactly
which record (and which extra arguments) reached the converter.
"""
from halvoracore.core_types import OPResult, OPResultErrorCode


class RecordingConverter:
    def __init__(self):
        self.calls = []

    def get_exception_op_result(self, response, msg="", details=""):
        code = OPResultErrorCode.UNAUTHORIZED_OPERATION if response.status_code == 401 else OPResultErrorCode.UNKNOWN
        return OPResult(error=True, msg=msg, details=response.text, error_code=code)

    def __getattr__(self, name):
        if not name.startswith("convert_"):
            raise AttributeError(name)

        def convert(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return (name, args[0] if args else kwargs.get("pod"))

        return convert
