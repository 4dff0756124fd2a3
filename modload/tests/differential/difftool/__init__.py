"""The differential check of the module loader against two linkers."""
