velmora_fuzz(sizecorrection RUNS 600 DEPS velmora_scanparam)
