#pragma once
// A lower folder that reaches up: the layer check must refuse this include.
#include "apply/Writer.h"
