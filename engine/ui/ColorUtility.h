#pragma once
// Colour texts are a core value service (resources parse them too); this name stays for includers.
#include "engine/core/ColorUtility.h"
