#pragma once
#include "core/Frame.h"
