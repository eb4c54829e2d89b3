velmora_fuzz(settingsstore RUNS 300 DEPS velmora_all)
