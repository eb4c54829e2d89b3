velmora_fuzz(csvnamelist RUNS 400 DEPS velmora_scanviews)
