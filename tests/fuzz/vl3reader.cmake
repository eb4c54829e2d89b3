velmora_fuzz(vl3reader DEPS velmora_all)
