# make run: installs what is missing, builds and starts the program.
# make test: installs what is missing, builds and runs every suite.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build instalar clean bench fuzz

instalar:
	bash scripts/instalar.sh

build: instalar
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/orquil

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Each benchmark prints its goals and whether they were met; all of them are listed again at the
# end, and the target fails when one was missed.
bench: build
	@rm -f $(BUILD)/metas.txt
	@for b in $(BUILD)/bench_*; do echo "== $$b"; ORQUIL_METAS=$(abspath $(BUILD))/metas.txt $$b; done; true
	@echo "== bench/pagina_al_aire.mjs"; node bench/pagina_al_aire.mjs
	@echo "== bench/pagina_pauta.ts"; node bench/pagina_al_aire.mjs pagina_pauta.ts
	@echo "== bench/pagina_pisadores_relevos.ts"; node bench/pagina_al_aire.mjs pagina_pisadores_relevos.ts
	@echo "== bench/pagina_planificacion.mjs"; node bench/pagina_planificacion.mjs
	@echo "== bench/pagina_asistente.ts"; node bench/pagina_al_aire.mjs pagina_asistente.ts
	@echo "== bench/pagina_cdp.mjs"; ORQUIL_BINARIO=$(BUILD)/orquil node bench/pagina_cdp.mjs
	@echo "== bench/pagina_musica.mjs"; ORQUIL_BINARIO=$(BUILD)/orquil node bench/pagina_musica.mjs
	@echo "== Objetivos de los benchmarks"; cat $(BUILD)/metas.txt; ! grep -q "NO CUMPLIDA" $(BUILD)/metas.txt

fuzz: instalar
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORQUIL_FUZZ=ON -DORQUIL_VENTANA=OFF
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) build-fuzz
