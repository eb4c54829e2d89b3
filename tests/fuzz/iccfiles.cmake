velmora_fuzz(iccfiles RUNS 400 DEPS velmora_outputcore)
