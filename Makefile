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

.PHONY: bootstrap build test demo bench sanitize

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

# The C++ tests and the Python tests of the native kernels' folders under
# AddressSanitizer and UndefinedBehaviorSanitizer.  A build of its own in
# build-asan/, whose modules go to a copy of the checkout there (the normal
# build's modules stay as they are); the interpreter runs with the ASan
# runtime preloaded, and leaks are not reported, as CPython keeps much of
# its memory to the end by design.  Slow: not part of `make test`.
SANITIZE_DIR := $(CURDIR)/build-asan
SANITIZE_TREE := $(SANITIZE_DIR)/tree
SANITIZE_JOBS ?= $(shell nproc)
SANITIZE_FOLDERS ?= tableops tableops2 disk_file sheetmgr node_socket wire_protocol transfer_handlers transfer_planner common
# Tests whose children cap their address space: ASan's shadow memory alone is past any such cap.
SANITIZE_SKIP := tests/tableops/test_formula_bounds.py tests/tableops2/test_bounds.py \
                 tests/tableops2/test_fuzz.py::test_every_call_ends_quickly_with_a_result_or_an_exception
# Spark's tests start a JVM, which inherits the preloaded runtime and crawls
# under it: they are left to `make test` (the engines' table starts one for
# every engine's case).
SANITIZE_SELECT := -k "not spark" --ignore=tests/tableops/test_steps_engines.py
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# ASan's stack frames are several times a plain build's, and formulas and
# filters nest as deep as their bounds let them: a larger stack for each thread.
SANITIZE_STACK_KB := 65536
# The C++ runtime comes in with the ASan runtime, so that ASan finds the
# exception machinery it wraps before the first module throws.
SANITIZE_PRELOAD = $(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libstdc++.so)

sanitize: bootstrap
	@mkdir -p $(SANITIZE_TREE) && find $(SANITIZE_TREE) -type f ! -name '*.so' -delete
	@git ls-files -z --cached --others --exclude-standard | \
	  tar -c --null -T - --ignore-failed-read 2>/dev/null | tar -x -C $(SANITIZE_TREE)
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHLV_INPLACE=ON -DHLV_CPP_TESTS=ON \
	      -DHLV_SANITIZE=ON -DHLV_INPLACE_ROOT=$(SANITIZE_TREE) \
	      -DPython_EXECUTABLE=$(PY) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	cmake --build $(SANITIZE_DIR) -j $(SANITIZE_JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_DIR) --output-on-failure --no-tests=ignore -j $(SANITIZE_JOBS)
	cd $(SANITIZE_TREE) && { ulimit -s $(SANITIZE_STACK_KB) || true; } && $(SANITIZE_ENV) PYTHONPATH=$(SANITIZE_TREE) LD_PRELOAD="$(SANITIZE_PRELOAD)" \
	  $(PY) -m pytest -n $(SANITIZE_JOBS) $(addprefix tests/,$(SANITIZE_FOLDERS)) $(addprefix --deselect ,$(SANITIZE_SKIP)) $(SANITIZE_SELECT)
