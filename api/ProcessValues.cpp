/*
 * Defines the process's single engine pointer, null until CmsStartup sets it.
 */
#include "api/ProcessValues.h"

CCmsEngine* theEngine = nullptr;
