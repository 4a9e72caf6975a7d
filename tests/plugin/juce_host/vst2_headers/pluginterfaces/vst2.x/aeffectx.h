// Test only: fst describes the 2.x extensions in the same header as the base interface.
#pragma once
#include "aeffect.h"
