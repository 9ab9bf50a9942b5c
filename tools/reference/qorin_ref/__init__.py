"""Independent numpy model of the Qorin noise cleaner (version 0.0.5), its weight files and
settings, used to cross-check the C++ library."""
