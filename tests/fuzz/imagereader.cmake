velmora_fuzz(imagereader RUNS 500 DEPS velmora_imaging velmora_platform)
