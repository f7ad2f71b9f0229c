raise ImportError("Blinka's microcontroller was imported")
