"""halvoracore: the core library of the Halvora data-science platform."""

# The logging names are re-exported lazily, so importing one module of the
# package (say halvoracore.core_types) loads nothing else.
_LAZY = {
    "Log": "halvoracore.log_setup",
    "get_logger": "halvoracore.log_setup",
    "set_logging_level": "halvoracore.log_setup",
}


def __getattr__(name):
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module 'halvoracore' has no attribute '{name}'")
    import importlib

    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(list(globals()) + list(_LAZY))
