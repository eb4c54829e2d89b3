velmora_fuzz(tiffpaths DEPS velmora_formats)
