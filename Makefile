# Convenience entry points. Everything real is in CMakeLists.txt.
#   make demo   installs what is missing, builds, and runs Kestrun on the simulated line with
#               its web page beside it
#   make test   installs what is missing, builds, and runs the test suite
#   make sanitize   the test suite again under AddressSanitizer and UBSan
#   make fuzz   builds the fuzz targets with clang (run one: build-fuzz/fuzz_config -max_total_time=60)
#   make install   installs under PREFIX (default /usr/local), into DESTDIR when it is set
#   make package   builds the Debian package (prefix /usr) in build-package/
BUILD ?= build
SAN_BUILD ?= build-sanitize
PKG_BUILD ?= build-package
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# KESTRUN_WERROR=ON (CI sets it) makes a compiler warning stop the build; it counts when a
# build folder is configured.
KESTRUN_WERROR ?= OFF

.PHONY: all deps test-deps build demo test sanitize fuzz bench install package clean

all: build

deps:
	@./scripts/setup-deps

test-deps:
	@./scripts/setup-deps --test

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUN_WERROR=$(KESTRUN_WERROR)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# MODEM=real-sportster (or conexant, usr-usb, v253) runs the demo against a simulated modem that
# behaves so; Kestrun speaks the preset's dialect (--sim-modem), on the demo's settings and what
# docs/real-modem.md recommends for that modem: the real Sportster's false busy reports take
# BusyReports 2.
DEMO_EXTRA_real-sportster = BusyReports 2 ; the real Sportster reports a busy tone falsely now and then
DEMO_CFG = $(if $(DEMO_EXTRA_$(MODEM)),../$(BUILD)/demo-$(MODEM).cfg,KESTRUN.CFG)
demo: build
	$(if $(DEMO_EXTRA_$(MODEM)),{ cat demo/KESTRUN.CFG; echo '$(DEMO_EXTRA_$(MODEM))'; } > $(BUILD)/demo-$(MODEM).cfg)
	@./scripts/run-demo $(BUILD) $(DEMO_CFG) $(if $(MODEM),--sim-modem $(MODEM))

test: test-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

$(SAN_BUILD)/build.ninja:
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUN_SANITIZE=address,undefined -DKESTRUN_BENCH=OFF \
	  -DKESTRUN_WERROR=$(KESTRUN_WERROR)

sanitize: test-deps $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

fuzz:
	@./scripts/setup-deps --fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DKESTRUN_FUZZ=ON -DKESTRUN_TESTS=OFF -DKESTRUN_BENCH=OFF -DKESTRUN_WERROR=$(KESTRUN_WERROR)
	cmake --build build-fuzz -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

# The service files name the installed paths, so the prefix is set when configuring.
install: deps $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

package:
	@./scripts/setup-deps --package
	cmake -S . -B $(PKG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DKESTRUN_TESTS=OFF -DKESTRUN_BENCH=OFF -DKESTRUN_WERROR=$(KESTRUN_WERROR)
	cmake --build $(PKG_BUILD) -j $(JOBS)
	cd $(PKG_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(PKG_BUILD) build-fuzz
