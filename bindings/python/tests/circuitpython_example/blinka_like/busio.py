raise ImportError("Blinka's busio was imported")
