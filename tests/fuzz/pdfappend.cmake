velmora_fuzz(pdfappend RUNS 300 DEPS velmora_formats)
