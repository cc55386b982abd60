// This program seals with a key of its own, never the operator's.
#include "config_de_prueba.hpp"
