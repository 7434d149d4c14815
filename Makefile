# The two commands a user needs: `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
RELAY_URL ?= http://127.0.0.1:8765
CMAKE_FLAGS ?=

.PHONY: deps build web run test test-cpp asan-build test-asan test-web test-e2e test-window test-fuzz bench bench-window soak clean

deps:
	./scripts/install-deps.sh

web:
	@if [ -f web/package.json ]; then cd web && npm run build --silent; fi

build: deps web
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRELL_RELAY_URL=$(RELAY_URL) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./scripts/run-app.sh $(BUILD) $(RELAY_URL)

test-cpp: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

asan-build:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVRELL_SANITIZE=ON -DTOVRELL_SHELL=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: deps web
	$(MAKE) --no-print-directory asan-build
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -LE nosan

test-web: deps
	@if [ -f web/package.json ]; then cd web && npm test --silent; fi

test-e2e: build
	@if [ -f tests/e2e/package.json ]; then cd tests/e2e && BUILD_DIR=$(abspath $(BUILD)) npm test --silent; fi

# The desktop window itself, driven through WebKitWebDriver on a virtual display.
test-window: build
	cd tests/e2e && BUILD_DIR=$(abspath $(BUILD)) xvfb-run -a -s "-screen 0 1280x1024x24" \
	  node --test --test-concurrency=1 --test-timeout=240000 window/

# The sanitizer and fuzz trees compile, at a lower priority, while the page, browser and window suites
# run (those mostly wait on browsers); the timing-sensitive C++ suites run before, with the machine to
# themselves.
test: build
	$(MAKE) test-cpp
	( nice -n 10 $(MAKE) --no-print-directory asan-build && FUZZ_BUILD_ONLY=1 nice -n 10 ./fuzz/run.sh ) \
	  > $(BUILD)/side-builds.log 2>&1 & side=$$!; \
	  status=0; { $(MAKE) test-web && $(MAKE) test-e2e && $(MAKE) test-window; } || status=$$?; \
	  if ! wait $$side; then tail -n 80 $(BUILD)/side-builds.log; echo "sanitizer or fuzz build failed"; exit 1; fi; \
	  exit $$status
	$(MAKE) test-asan
	$(MAKE) test-fuzz

# The decoders of peer input under libFuzzer (clang), a bounded time per target.
test-fuzz: deps
	./fuzz/run.sh

bench: deps web
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRELL_BENCH=ON -DTOVRELL_SHELL=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target tovrell-bench tovrell-driver
	./bench/run.sh build-bench

# The window's memory and start-up beside a bare window on a static page, then a person's actions at
# 1k and 100k records beside the back end's time for the same calls, under a virtual display.
bench-window: build
	xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/window_memory.py $(BUILD) --table $(BUILD)/window-table.md
	xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/window_actions.py $(BUILD) --table $(BUILD)/window-actions.md

soak: build
	@if [ -x scripts/soak.sh ]; then ./scripts/soak.sh $(BUILD); else echo "no soak suite"; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench build-fuzz web/dist
