velmora_fuzz(csvjobfiles RUNS 400 DEPS velmora_csvcore)
