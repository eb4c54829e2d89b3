velmora_fuzz(jpegpagefault RUNS 300 DEPS velmora_formats)
