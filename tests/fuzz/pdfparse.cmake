velmora_fuzz(pdfparse DEPS velmora_all)
