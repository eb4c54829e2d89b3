velmora_fuzz(icmpreply DEPS velmora_base)
