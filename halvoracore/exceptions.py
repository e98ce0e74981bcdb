"""Stand-in for the package module `exceptions`, which the platform provides.

Only the names and fields this library uses are here.
"""
