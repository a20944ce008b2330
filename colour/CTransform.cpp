/*
 * Records the mode and reports 1 whatever value is given.
 */
#include "colour/CTransform.h"

std::int32_t CTransform::SetMode(std::int32_t newMode) {
    mode = newMode;
    return 1;
}
