velmora_fuzz(additionalini RUNS 400 DEPS velmora_outputcore)
