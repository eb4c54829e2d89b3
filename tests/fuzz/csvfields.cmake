velmora_fuzz(csvfields RUNS 600 DEPS velmora_base)
