raise ImportError("Blinka's board was imported")
