velmora_fuzz(praxsscenario DEPS praxsdrv)
