velmora_fuzz(calibfiles RUNS 300 DEPS velmora_output)
