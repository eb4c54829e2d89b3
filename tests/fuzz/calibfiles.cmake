velmora_fuzz(calibfiles DEPS velmora_output)
