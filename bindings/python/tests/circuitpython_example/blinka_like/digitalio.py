raise ImportError("Blinka's digitalio was imported")
