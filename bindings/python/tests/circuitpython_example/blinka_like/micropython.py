raise ImportError("Blinka's micropython was imported")
