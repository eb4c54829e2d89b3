velmora_fuzz(iccfiles DEPS velmora_outputcore)
