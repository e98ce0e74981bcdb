"""Stand-in for the package module `wire_base`, which the platform provides.

Only the names and fields this library uses are here.
"""
