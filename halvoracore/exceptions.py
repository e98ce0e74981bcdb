"""Stand-in for the package module `exceptions`, which the platform provides.

Only the names and fields this library uses are here.
"""


class ProcessExecutionError(Exception):
    """A worker process reported issues of its asynchronous operations."""
