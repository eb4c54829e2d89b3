velmora_fuzz(csvjobfiles DEPS velmora_csvcore)
