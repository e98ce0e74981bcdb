"""Stand-in for the package module `console_records`, which the platform provides.

Only the names and fields this library uses are here.
"""
