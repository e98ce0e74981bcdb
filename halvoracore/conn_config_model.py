"""Stand-in for the package module `conn_config_model`, which the platform provides.

Only the names and fields this library uses are here.
"""
