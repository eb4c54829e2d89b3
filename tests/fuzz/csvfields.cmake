velmora_fuzz(csvfields DEPS velmora_base)
