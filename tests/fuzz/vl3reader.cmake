velmora_fuzz(vl3reader RUNS 300 DEPS velmora_all)
