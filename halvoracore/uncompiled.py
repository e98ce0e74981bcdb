"""Stand-in for the package module `uncompiled`, which the platform provides.

Only the names and fields this library uses are here.
"""
