velmora_fuzz(scanresultlog RUNS 300 DEPS velmora_scanviews)
