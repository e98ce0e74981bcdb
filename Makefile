# Thin entry points; scripts/bootstrap prepares .venv, CMake does the rest.
SHELL := /bin/bash
PY := $(CURDIR)/.venv/bin/python
BUILD_DIR ?= build
TARGETS ?=
export PATH := $(CURDIR)/.venv/bin:$(PATH)
# The in-place build: the checkout itself is the importable package.
export PYTHONPATH := $(CURDIR)$(if $(PYTHONPATH),:$(PYTHONPATH))
# ccache hits across checkouts of the same sources in other folders.
export CCACHE_BASEDIR ?= $(CURDIR)

.PHONY: bootstrap build test demo bench

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@start=$$(date +%s); \
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DHLV_INPLACE=ON -DHLV_CPP_TESTS=ON \
	      -DPython_EXECUTABLE=$(PY) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null && \
	cmake --build $(BUILD_DIR) $(if $(TARGETS),--target $(TARGETS)) -j $$(nproc) && \
	echo "build took $$(( $$(date +%s) - start )) s"

# Both suites on every core this process may run on (nproc counts them;
# xdist's own "auto" counts the machine's cores whatever the affinity).
# A plain `python -m pytest <file>` runs serially.
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=ignore -j $$(nproc)
	$(PY) -m pytest -n $$(nproc)

# The demo builds quietly: the build's lines are shown only when it fails.
demo: bootstrap
	@log="$$(mktemp)"; \
	$(MAKE) --no-print-directory build >"$$log" 2>&1 || { cat "$$log"; rm -f "$$log"; exit 1; }; \
	rm -f "$$log"
	$(PY) examples/main.py
	$(PY) examples/worker_road.py

bench: build
	@for f in bench/*.py; do $(PY) $$f || exit 1; done
