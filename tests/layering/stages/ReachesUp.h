#pragma once

// A stage header that reaches up into colour/: the layering check must refuse it.
#include "colour/CTransform.h"
