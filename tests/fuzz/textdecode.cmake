velmora_fuzz(textdecode DEPS velmora_platform)
