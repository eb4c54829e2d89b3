velmora_fuzz(tiffpaths RUNS 150 DEPS velmora_formats)
