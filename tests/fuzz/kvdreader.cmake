velmora_fuzz(kvdreader DEPS kvdapi_static)
