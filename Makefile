# Each target installs the Debian packages it lacks, and only those it needs: make run and make
# install what building and running the application needs, the others add their own
# (scripts/install-deps.sh lists them by group).
# make test: install what is missing, build, run every test.
# make bench: build optimised and run the benchmarks.
# make run: install what is missing, build optimised and start the application (as yourself,
#   never under sudo). With nothing to install or build it starts at once: the packages are
#   checked in one query, the build tree is configured only the first time (the build itself
#   configures again when a CMakeLists.txt changed), and the build finds nothing to do.
# make install: build optimised and install the application, its desktop entry, icon and login
#   folders entry into PREFIX (/usr/local by default; PREFIX=$HOME/.local needs no root). make
#   uninstall removes them.
# make asan: the tests under AddressSanitizer and UndefinedBehaviorSanitizer.
# make tsan: the host's, the relay's, the platform's, the windows', the panel's and the tools' tests
#   and the settings' tests from several threads, under ThreadSanitizer.
# make bench-host: the real local host under wrk, a new connection per request, for HOST_LOAD_SECONDS
#   with HOST_LOAD_CONNECTIONS at once, beside a minimal C server sending the same answer (each
#   pinned to a core of its own; the host's CPU per request as a multiple of the C server's for
#   tools/list, tools/call, initialize and tools/list naming its client, at HOST_LOAD_CONNECTIONS
#   and 256 clients, from five short runs of the two in turn), then with a client name on every
#   request, then at 512 clients at once, then how long one request waits under a flood of another
#   kind.
# make bench-host-limits: the real local host attacked by many large requests (its memory) and by
#   idle and slow connections (how long a well-formed request waits), then 1,024 clients with every
#   core oversubscribed, beside a minimal C server (HOST_SATURATED_ROUNDS rounds, 5).
# make bench-relay-start: from the start of `inkwarden --stdio` to its first answer (initialize,
#   the application running offscreen), beside a small C client that starts and sends the same
#   initialize over HTTP, the two in turns; fails when the median of the rounds' ratios (the
#   relay's time over the C client's of the same round) is over five. Then six tool calls
#   through the relay with no display to start the application on: fails when one after the
#   first takes more than 50 ms.
# make bench-memory: the peak memory of one host exchange per byte of its body, of one
# sign_documents call per byte of its documents, and of signing a page of 25,000 to 100,000
# annotations in the window (beside 300 MiB plus 10 times the file's size, and its time); and
# request_signature on such a page: the longest the main thread is held while its window opens
# (goal 100 ms), and the memory before the call, at its peak and idle after the window closed; and
# when the window of sign_document and sign_documents of that page shows and its document is open.
# make bench-client: client round trips on loopback, the library's client beside the TypeScript SDK's.
# make bench-stdio: a ping after a pause over stdio and idle wake-ups, the library's stdio server
#   beside the TypeScript SDK's.
# make fuzz: build the fuzz targets with clang 16 and run each for FUZZ_SECONDS.
JOBS ?= $(shell nproc)
export QT_QPA_PLATFORM ?= offscreen

.PHONY: deps deps-test deps-bench deps-fuzz node-tools test bench bench-host bench-host-limits bench-memory bench-relay-start bench-client bench-stdio asan tsan fuzz clean run install uninstall

deps:
	@./scripts/install-deps.sh app
deps-test:
	@./scripts/install-deps.sh app test
deps-bench:
	@./scripts/install-deps.sh app bench
deps-fuzz:
	@./scripts/install-deps.sh app fuzz

# The Node tools the tests drive as black-box peers (the conformance suite, the TypeScript SDK):
# npm comes with the Debian packages, so they come after them.
node-tools: deps-test
	@./scripts/install-node-tools.sh

test: node-tools
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

asan: node-tools
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The host's, the relay's and the platform's tests, the windows', the panel's and the tools' (the
# document opener, page rendering, the signing action, the work they start off the main thread),
# and the settings read and written from many threads: where threads meet. What ThreadSanitizer
# reports inside other libraries is named in tests/tsan.supp (the tsan test preset passes it on).
TSAN_TESTS := app_host_tests app_relay_tests app_platform_tests app_state_tests app_windows_tests app_panel_tests \
  app_tools_tests
tsan: deps-test
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TESTS)
	ctest --preset tsan -j $(JOBS) -L 'app_host|app_relay|app_platform|app_windows|app_panel|app_tools'
	ctest --preset tsan -j $(JOBS) -L app_state -R 'SettingsFromThreads'

bench: deps-bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	./build/release/bench/inkwarden_bench $(BENCH_ARGS)

HOST_LOAD_SECONDS ?= 60
# Clients always in flight wait, on average, their number over the throughput: 32 at 25,000 per
# second wait 1.3 ms.
HOST_LOAD_CONNECTIONS ?= 32
bench-host: deps-bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target host_load_server minimal_server host_probe
	./bench/host_load/run.sh build/release/bench/host_load_server build/release/bench/minimal_server \
	  build/release/bench/host_probe \
	  $(HOST_LOAD_SECONDS) $(HOST_LOAD_CONNECTIONS)

bench-host-limits: deps-bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target host_load_server host_attack minimal_server
	./bench/host_limits/run.sh build/release/bench/host_load_server build/release/bench/host_attack \
	  build/release/bench/minimal_server

bench-client: node-tools deps-bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target client_round_trip_bench
	./build/release/bench/client_round_trip_bench build/node-tools $(CLIENT_ROUND_TRIPS)

bench-stdio: node-tools deps-bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target stdio_pause_bench
	./build/release/bench/stdio_pause_bench build/node-tools

RELAY_START_ROUNDS ?= 200
bench-relay-start: deps-bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target relay_start_bench relay_no_display_bench
	./build/release/bench/relay_start_bench $(RELAY_START_ROUNDS)
	./build/release/bench/relay_no_display_bench

bench-memory: deps-bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target exchange_memory_bench sign_documents_memory_bench \
	  request_signature_bench
	./build/release/bench/exchange_memory_bench
	./build/release/bench/sign_documents_memory_bench
	./build/release/bench/request_signature_bench

FUZZ_SECONDS ?= 60
fuzz: deps-fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@for target in build/fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$target _fuzz); \
	  mkdir -p build/fuzz/corpus/$$name; \
	  echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
	  seeds=fuzz/corpus/$$name; [ -d $$seeds ] || seeds=; \
	  $$target -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=20 \
	    -artifact_prefix=build/fuzz/ build/fuzz/corpus/$$name $$seeds || exit 1; \
	done

clean:
	rm -rf build

# make run and make install build the application alone: the benchmarks, and the library they
# need, stay out of their optimised build (make bench brings them back into it).
APP_ONLY := -DINKWARDEN_BUILD_BENCH=OFF

# The tests' offscreen platform would hide the application: it gets the desktop's own. Started
# under sudo it would run as root, where the desktop user's AI clients cannot reach it, and leave a
# build tree the user cannot write: refused before anything is installed or built.
# The user who asked, when make runs under sudo (uid 0 with SUDO_USER set); empty otherwise.
UNDER_SUDO := $(if $(filter 0,$(shell id -u)),$(SUDO_USER))
SUDO_REFUSAL := make run: run it as yourself, not with sudo (Inkwarden is your desktop's application; install-deps.sh asks sudo for what it installs)
run:
	$(if $(UNDER_SUDO),$(error $(SUDO_REFUSAL)))
	@./scripts/install-deps.sh app
	$(if $(wildcard build/release/build.ninja),,cmake --preset release $(APP_ONLY) >/dev/null)
	cmake --build --preset release -j $(JOBS) --target inkwarden
	$(if $(filter file,$(origin QT_QPA_PLATFORM)),env -u QT_QPA_PLATFORM) ./build/release/inkwarden

# The installed path is compiled in (the setup snippets' fallback), so PREFIX goes to the configure
# step; it is in one generated source, so another PREFIX recompiles that file alone and relinks.
# The library's component stays out (cmake --install build/release installs both). Under sudo
# the build runs as the user who asked, so the clone holds no tree that a later make run, as that
# user, cannot write; the copying too when PREFIX is not root's alone (a home), so that root never
# writes in, or follows a link in, a tree a user controls.
PREFIX ?= /usr/local
AS_ASKING_USER := $(if $(UNDER_SUDO),runuser -u $(UNDER_SUDO) --)

# login-unit.sh installer checks PREFIX as given (a $ in it unexpanded; $(shell) would drop a
# newline, which reaches it as a space) and says who copies into it: nothing for whoever runs make,
# or the user who asked. Its one-line refusal stops make before anything is installed or built.
define NEWLINE


endef
QUOTE := '
PREFIX_AS_GIVEN = $(subst $(QUOTE),$(QUOTE)\$(QUOTE)$(QUOTE),$(subst $(NEWLINE), ,$(value PREFIX)))
CHECK_INSTALLER = $(eval INSTALLER := $$(shell ./scripts/login-unit.sh installer $@ '$$(PREFIX_AS_GIVEN)'))$(if \
  $(filter-out 0,$(.SHELLSTATUS)),$(error $(INSTALLER)))
AS_INSTALLER = $(if $(INSTALLER),runuser -u $(INSTALLER) --)

# The installed user service makes the inbox and the signatures folder at every login from
# Inkwarden's own tmpfiles entry, so that an AI client started before Inkwarden finds them: enabled
# by its path (any PREFIX) for every user when root installs it where only root can change it, else
# for the user (login-unit.sh). Without systemd, Inkwarden still makes the folders whenever it runs.
install:
	$(CHECK_INSTALLER)
	@./scripts/install-deps.sh app
	$(AS_ASKING_USER) cmake --preset release $(APP_ONLY) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	$(AS_ASKING_USER) cmake --build --preset release -j $(JOBS) --target inkwarden
	$(AS_INSTALLER) cmake --install build/release --component app
	$(if $(UNDER_SUDO),$(if $(INSTALLER),,chown $(UNDER_SUDO): build/release/install_manifest_app.txt))
	@./scripts/login-unit.sh enable $(PREFIX)

uninstall:
	$(CHECK_INSTALLER)
	$(AS_ASKING_USER) cmake --preset release $(APP_ONLY) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@./scripts/login-unit.sh disable $(PREFIX)
	$(AS_INSTALLER) cmake -P build/release/uninstall_app.cmake
