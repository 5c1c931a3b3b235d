# Thin front over CMake's presets (CMakePresets.json): `make demo` builds the tool and runs it
# on the sample image, `make test` builds and runs every test.
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Where the presets build (their binaryDir).
BUILD_DIR = build
ASAN_BUILD_DIR = build-asan
DEBUG_BUILD_DIR = build-debug
FUZZ_BUILD_DIR = build-fuzz
WINDOWS_BUILD_DIR = build-windows
WEB_BUILD_DIR = build-web

.PHONY: all build debug test demo clean sanitize fuzz windows test-windows package \
	package-windows bench web web-serve test-web

# $(call configure_and_build,PRESET[,more cache settings[,cmake --build options]])
configure_and_build = cmake --preset $(1) $(CMAKE_FLAGS) $(2) && \
	cmake --build --preset $(1) -j $(JOBS) $(3)

# CMake leaves the tests out when it finds no GoogleTest; then there is nothing to run.
# $(call tests_built,BUILD FOLDER)
tests_built = grep -qx 'NAMSWAP_TESTS_BUILT:INTERNAL=ON' $(1)/CMakeCache.txt || { \
	  echo "make test: the tests need GoogleTest, which CMake did not find; install it" \
	    "(apt-get install libgtest-dev) and run make test again." >&2; exit 1; }

all: build

build:
	$(call configure_and_build,release)

debug:
	$(call configure_and_build,debug)

test: build
	@$(call tests_built,$(BUILD_DIR))
	ctest --preset release -j $(JOBS)

# The whole suite again, built with the address and undefined-behaviour sanitizers; a report
# from a test or from the tool it runs fails the test.
sanitize:
	$(call configure_and_build,sanitize)
	@$(call tests_built,$(ASAN_BUILD_DIR))
	ctest --preset sanitize -j $(JOBS)

# The fuzz targets, built with clang and each run for FUZZ_TIME seconds from the seeds in
# fuzz/corpus (new inputs go to build-fuzz/corpus and build-fuzz/corpus-gcr): the image code
# on sectors, then the G64 decoder on GCR tracks; then the names-text reader from the texts in
# fuzz/corpus-names (new ones in build-fuzz/corpus-names). A crash, a hang or a report fails it.
# FUZZ_CXX names another clang than the preset's.
FUZZ_TIME ?= 60
FUZZ_CXX ?=
# The rule bytes and the largest image (a D82 with error bytes): libFuzzer would cut a longer
# seed to its default of 1 MiB, and a cut D82 is walked as a smaller kind.
FUZZ_MAX_LEN ?= 3317764
fuzz: export UBSAN_OPTIONS = halt_on_error=1:print_stacktrace=1
fuzz:
	$(call configure_and_build,fuzz,$(if $(FUZZ_CXX),-DCMAKE_CXX_COMPILER=$(FUZZ_CXX)))
	mkdir -p $(FUZZ_BUILD_DIR)/corpus $(FUZZ_BUILD_DIR)/corpus-gcr $(FUZZ_BUILD_DIR)/corpus-names
	$(FUZZ_BUILD_DIR)/namswap_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	  -max_len=$(FUZZ_MAX_LEN) -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD_DIR)/ $(FUZZ_BUILD_DIR)/corpus fuzz/corpus
	$(FUZZ_BUILD_DIR)/namswap_fuzz_gcr -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD_DIR)/gcr- $(FUZZ_BUILD_DIR)/corpus-gcr \
	  fuzz/corpus
	$(FUZZ_BUILD_DIR)/namswap_fuzz_names -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD_DIR)/names- $(FUZZ_BUILD_DIR)/corpus-names \
	  fuzz/corpus-names

# Times the tool against the floors of tools/namswap_floor.cpp (a whole-file read, a durable
# copy), cat, cp and cc1541 on a full directory of every image kind (tools/bench.sh; needs
# hyperfine and cc1541). Not a test: it prints ratios and whether its targets are met.
bench: build
	tools/bench.sh $(BUILD_DIR)/namswap $(BUILD_DIR)/namswap_floor

# Only the tool is built, and its build's output shown only when the build fails, so what a
# demo prints is the tool's, each command line before it.
demo:
	@echo 'Building namswap (the first time takes a few seconds)...'
	@log=$$(mktemp) || exit 1; \
	if { $(call configure_and_build,release,,--target namswap); } >"$$log" 2>&1; \
	then rm -f "$$log"; else cat "$$log" >&2; rm -f "$$log"; exit 1; fi
	@rm -f $(BUILD_DIR)/demo.out.d64
	@echo
	@echo '$$ $(BUILD_DIR)/namswap -list samples/demo.d64'
	@$(BUILD_DIR)/namswap -list samples/demo.d64
	@echo
	@echo '$$ $(BUILD_DIR)/namswap -nice -koala samples/demo.d64 $(BUILD_DIR)/demo.out.d64'
	@$(BUILD_DIR)/namswap -nice -koala samples/demo.d64 $(BUILD_DIR)/demo.out.d64
	@echo
	@echo
	@echo '$$ $(BUILD_DIR)/namswap -list $(BUILD_DIR)/demo.out.d64'
	@$(BUILD_DIR)/namswap -list $(BUILD_DIR)/demo.out.d64

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(DEBUG_BUILD_DIR) $(FUZZ_BUILD_DIR) $(WINDOWS_BUILD_DIR) \
	  $(WEB_BUILD_DIR)

# The Windows build, cross-compiled with MinGW-w64: $(WINDOWS_BUILD_DIR)/namswap.exe.
WINE ?= /usr/lib/wine/wine64
WINESERVER ?= /usr/lib/wine/wineserver
# Wine in a prefix of its own, quiet on standard error, with no display and without the
# .NET and HTML engines it would offer to install.
WINE_ENV = WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD_DIR)/wineprefix WINEDEBUG=-all DISPLAY= \
	WINEDLLOVERRIDES="mscoree,mshtml="

windows:
	$(call configure_and_build,windows)
	@extra=$$(x86_64-w64-mingw32-objdump -p $(WINDOWS_BUILD_DIR)/namswap.exe | sed -n 's/.*DLL Name: //p' \
		| grep -viE '^(kernel32|msvcrt|ucrtbase|user32|advapi32|shell32|api-ms-win-.*)\.dll$$' || true); \
	if [ -n "$$extra" ]; then echo "namswap.exe needs DLLs beside it:" $$extra; exit 1; fi

# The end-to-end tests built for Linux, run against namswap.exe under Wine. A Wine server
# started by a test would hold that test's output pipes open until it quits, so one is
# started here first, apart from any pipe, and quits a few seconds after the last test.
# Wine keeps the page at 0x7ffe0000 for its shared user data. Its preloader reserves that
# page before anything else is mapped. Without it the heap of Wine's loader, which the
# kernel may start anywhere in the 1 GiB above the loader's fixed address, now and then
# covers the page, and Wine exits with status 1 before the program starts, silently under
# WINEDEBUG=-all: about one call in 6,000, one run of these tests in 30.
WINE_PRELOADER ?= $(WINE)-preloader
test-windows: build windows
	@[ -x $(WINE_PRELOADER) ] || { echo "make test-windows: $(WINE_PRELOADER) is missing;" \
	  "without it Wine fails at random. Install it (apt-get install wine64-preloader)." >&2; exit 1; }
	mkdir -p $(WINDOWS_BUILD_DIR)/wineprefix
	$(WINE_ENV) $(WINESERVER) -k 2>/dev/null || true
	$(WINE_ENV) $(WINESERVER) -p5 </dev/null >/dev/null 2>&1
	$(WINE_ENV) $(WINE) wineboot -i </dev/null >$(WINDOWS_BUILD_DIR)/wineboot.log 2>&1 \
		|| { cat $(WINDOWS_BUILD_DIR)/wineboot.log; exit 1; }
	$(WINE_ENV) NAMSWAP_LAUNCHER=$(WINE) NAMSWAP_BINARY=$(CURDIR)/$(WINDOWS_BUILD_DIR)/namswap.exe \
		ctest --preset release -L e2e -j $(JOBS)

# Packages made by CPack: a Debian package of the Linux build,
# $(BUILD_DIR)/namswap_<version>_<arch>.deb, and a zip of the Windows build,
# $(WINDOWS_BUILD_DIR)/namswap-<version>-win64.zip.
package: build
	cmake --build --preset release --target package

package-windows: windows
	cmake --build --preset windows --target package

# The web page, built with Emscripten into one folder that any static host serves:
# $(WEB_BUILD_DIR)/site. Debian's emcc runs its JavaScript tools under node with Debian's
# node modules, which a node from elsewhere does not look in.
WEB_NODE_PATH ?= /usr/share/nodejs
WEB_PORT ?= 8064
web:
	mkdir -p $(WEB_BUILD_DIR)
	NODE_PATH=$(WEB_NODE_PATH) emcmake cmake -S . -B $(WEB_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release \
	  $(CMAKE_FLAGS) >$(WEB_BUILD_DIR)/configure.log 2>&1 || { cat $(WEB_BUILD_DIR)/configure.log; exit 1; }
	NODE_PATH=$(WEB_NODE_PATH) cmake --build $(WEB_BUILD_DIR) -j $(JOBS)
	@echo "The page: $(WEB_BUILD_DIR)/site"

# The page on http://127.0.0.1:$(WEB_PORT)/ for a look in a browser; Ctrl-C stops it.
web-serve: web
	python3 -m http.server --bind 127.0.0.1 --directory $(WEB_BUILD_DIR)/site $(WEB_PORT)

# The page in headless Chromium, driven by puppeteer-core (web/package.json), against the
# native tool's output on the same images: web/run_tests.sh.
test-web: build web
	web/run_tests.sh $(BUILD_DIR) $(WEB_BUILD_DIR)
