# make run: installs what is missing, builds and starts the program.
# make test: installs what is missing, builds and runs every suite.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build instalar clean bench fuzz sanitizadores analisis-hilos formato

instalar:
	bash scripts/instalar.sh

build: instalar
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/orquil

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Each benchmark prints its goals and whether they were met; every benchmark runs even when an
# earlier one missed a goal or failed, all goals are listed again at the end, and the target fails
# when one was missed or a program failed.
bench: build
	bash scripts/bench.sh $(BUILD)

fuzz: instalar
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORQUIL_FUZZ=ON -DORQUIL_VENTANA=OFF
	cmake --build build-fuzz -j $(JOBS)

# The program and the shell, streaming, engine, scheduling and generation suites (the server's,
# the streams' and the engine's threads, and the memories lent across commands) built under
# AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/), then under ThreadSanitizer
# (build-tsan/), and those suites run under each; every report is also kept in build-*/informes/,
# and every test's output in build-*/ctest*.txt.
# Too slow for the CI's time limit: run by hand. SUITES names other test programs (a folder of
# tests/, subfolders joined by _).
SUITES ?= shell streaming audio_motor scheduling generacion
sanitizadores: instalar
	bash scripts/sanitizadores.sh $(JOBS) $(SUITES)

# Clang's thread-safety analysis of the locks and the members they guard (see
# src/core/reglas_hilos.hpp): fails on any of its warnings.
analisis-hilos: instalar
	bash scripts/analisis_hilos.sh $(JOBS)

clean:
	rm -rf $(BUILD) build-fuzz build-asan build-tsan build-hilos

# Formats only what this branch changed against $(BASE), committed or not: in C++ the changed lines
# (clang-format-diff) and new files whole; in the page the changed files, with prettier when ui/ has
# it installed. The rest of the tree keeps its layout, so no formatting hides in an unrelated diff.
BASE ?= main
formato:
	@base=$$(git rev-parse -q --verify $(BASE) >/dev/null && git merge-base $(BASE) HEAD || echo HEAD); \
	git diff -U0 --no-color $$base -- src tests bench fuzz cmake | clang-format-diff -p1 -i -regex '.*\.(cpp|hpp|h)'; \
	nuevos=$$(git ls-files --others --exclude-standard -- src tests bench fuzz cmake | grep -E '\.(cpp|hpp|h)$$'); \
	if [ -n "$$nuevos" ]; then clang-format -i $$nuevos; fi; \
	pagina=$$( { git diff --name-only --diff-filter=ACMR $$base -- ui; git ls-files --others --exclude-standard -- ui; } \
	  | grep -E '\.(ts|tsx|mjs|css|json)$$' | sort -u | sed 's|^ui/||'); \
	if [ -n "$$pagina" ]; then \
	  if (cd ui && npx --no-install prettier --version >/dev/null 2>&1); then (cd ui && npx --no-install prettier --write $$pagina); \
	  else echo "prettier no está instalado en ui/; sin formatear:" $$pagina; fi; \
	fi
