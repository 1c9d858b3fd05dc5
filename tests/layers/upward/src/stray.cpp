// Defines one global integer directly under src, outside any layer's folder.
int stray = 0;
