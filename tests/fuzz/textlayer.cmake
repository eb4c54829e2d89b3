velmora_fuzz(textlayer RUNS 300 DEPS velmora_formats)
