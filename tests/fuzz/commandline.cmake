velmora_fuzz(commandline DEPS velmora_all)
