velmora_fuzz(settingsstore DEPS velmora_all)
