velmora_fuzz(ripmedialist DEPS velmora_app)
