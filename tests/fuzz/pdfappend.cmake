velmora_fuzz(pdfappend DEPS velmora_formats)
