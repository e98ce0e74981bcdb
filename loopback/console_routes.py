"""The route registry of the loopback console: each area of the console API
(`console_connections`, `console_regions`, `console_workers`) registers its
handlers here with @route, and the console service imports the areas, so
imports run one way.
"""
import re

# (method, compiled path pattern, handler); a handler gets (console, request)
# and returns (status, body) where body is JSON-serialisable or bytes, or
# (status, body, headers) with headers of its own.
# Fallback routes come after every other route, whatever the import order, so
# an area that needs a few routes of another area can answer them until that
# area registers its own.
ROUTES = []
_FALLBACKS = []


def route(method, pattern, fallback=False):
    compiled = re.compile(pattern + r"\Z")

    def register(handler):
        entry = (method, compiled, handler)
        if fallback:
            _FALLBACKS.append(entry)
            ROUTES.append(entry)
        else:
            ROUTES.insert(len(ROUTES) - len(_FALLBACKS), entry)
        return handler
    return register
