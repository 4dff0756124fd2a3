// The higher layer of the check's own example: reaches down, which it may.
#include "low/low.h"
