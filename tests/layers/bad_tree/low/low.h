// The lower layer of the check's own example: reaches up, which it may not.
#include "high/high.h"
