velmora_fuzz(jpegstrip DEPS velmora_formats)
