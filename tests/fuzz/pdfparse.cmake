velmora_fuzz(pdfparse RUNS 300 DEPS velmora_all)
