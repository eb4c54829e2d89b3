velmora_fuzz(commandline RUNS 400 DEPS velmora_all)
