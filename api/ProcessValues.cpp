#include "api/ProcessValues.h"

CCmsEngine* theEngine = nullptr;
std::int32_t pureBlack = 0;
