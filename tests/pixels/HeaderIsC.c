/* The engine's header compiles as plain C99 with every warning an error. */
#include "dezirir-pixels.h"

uint32_t HeaderIsC(void) {
    DzpRoute route = {DZP_ROUTE_DISPLAY, 1, 2, 0, 0, 0, {0.0, 0.0, 0.0}, 0.0};
    return DzpGetVersion() + (uint32_t)route.kind;
}
