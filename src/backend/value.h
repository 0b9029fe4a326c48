#pragma once
// Transitional: the result value moved to core/.
#include "core/value.h"
